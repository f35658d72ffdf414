// SPDX-License-Identifier: MIT
// The console keyboard on POSIX: the controlling terminal, whose keys are the
// program's while it is the terminal's foreground job. A key is pending when
// the terminal's input holds anything; in the wait's mode a single key is
// input at once, without Enter.
#include <cstdio>

#include "console/terminal_guard-posix.h"
#include "keystroke.h"

namespace {

bool opened = false;
bool guarded = false;  // the terminal is guarded until the wait ends
bool available = false;
bool failed = false;

void open_console_keyboard() {
    opened = true;
    const terminal_opened result = open_guarded_terminal();
    if (result == terminal_opened::failed) {
        failed = true;
        std::perror("disk-perf-layout: cannot open the console keyboard");
    }
    guarded = result == terminal_opened::guarded;
    available = guarded;
}

}  // namespace

int keystroke_pending() {
    if (!opened) {
        open_console_keyboard();
    }
    if (!available) {
        return 0;
    }
    const guard_answer now = poll_guarded_terminal();
    available = now != guard_answer::no_keyboard;
    return now == guard_answer::key ? 1 : 0;
}

void release_console_keyboard() {
    if (opened && guarded) {
        release_guarded_terminal();
    }
}

bool console_keyboard_failed() {
    return failed;
}

bool console_keyboard_available() {
    if (!opened) {
        open_console_keyboard();
    }
    return available;
}
