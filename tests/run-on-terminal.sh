#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command on a pseudo-terminal of its own and returns its status.
# The terminal's input comes from a pipe that stays open and empty until the
# command ends: at the end of its input, script(1) would type an end-of-file
# character on the terminal, which a console then takes as a keystroke.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/input"
script -qec "$(printf '%q ' "$@")" /dev/null < "$dir/input" &
exec 3> "$dir/input"
wait $!
