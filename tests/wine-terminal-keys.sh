#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the Windows program under wine on a pseudo-terminal of its own, as a
# shell on a Unix terminal does, and types at that terminal: each key below
# ends the wait with status 0, and nothing ends it before the key comes.
# Usage: wine-terminal-keys.sh WINE PROGRAM.exe
set -u
wine=$1
program=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# One run: the key's name and its bytes as a printf format.
type_key() {
  mkfifo "$dir/input"
  # script(1) is the terminal's other end: it types what comes on its
  # standard input, and -e gives back the program's status.
  script -qefc "$(printf '%q ' "$wine" "$program")" "$dir/shown" < "$dir/input" > /dev/null &
  local run=$!
  exec 3> "$dir/input"
  # Wine's console may wrap every character it shows in escape sequences.
  local tries=0
  until sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$dir/shown" 2> /dev/null | grep -q StorageManagerName ||
    [ $tries -ge 600 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  sleep 2
  if ! kill -0 $run 2> /dev/null; then
    echo "$1: the wait ended before any key was typed"
    failed=1
  fi
  # The key goes through the terminal, the way a person types it.
  # shellcheck disable=SC2059 # the key is a format of escapes
  printf "$2" >&3
  tries=0
  while kill -0 $run 2> /dev/null && [ $tries -lt 200 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  local problem=""
  if kill -0 $run 2> /dev/null; then
    kill $run
    wait $run
    problem="the key did not end the wait within 20 seconds"
  else
    wait $run || problem="it ended with status $?"
  fi
  exec 3>&-
  rm -f "$dir/input" "$dir/shown"
  if [ -n "$problem" ]; then
    echo "$1: $problem"
    failed=1
  else
    echo "$1: ended the wait with status 0"
  fi
}

type_key letter 'q'
type_key Enter '\r'
type_key Escape '\033'
type_key F5 '\033[15~'
type_key Up '\033[A'
exit $failed
