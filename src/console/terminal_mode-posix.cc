// SPDX-License-Identifier: MIT
// The program changes only the two modes it needs, and only while it is the
// terminal's foreground job. Whatever else the terminal's owner or another
// program sets meanwhile stays as they set it, and a mode they set again is
// theirs from then on.
#include "console/terminal_mode-posix.h"

#include <termios.h>
#include <unistd.h>

namespace {

constexpr tcflag_t wait_modes = ICANON | ECHO;

int tty = -1;
pid_t own_group = 0;  // a process never changes its own group here
tcflag_t owed = 0;    // of the wait's modes, those the program cleared
termios left{};       // the settings as the program left them, while it owes

// The modes and the control characters; on Linux the line's speed is part
// of the control modes.
bool same_settings(const termios& a, const termios& b) {
    for (unsigned i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i]) {
            return false;
        }
    }
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

}  // namespace

void use_terminal(int terminal) {
    tty = terminal;
    own_group = getpgrp();
}

standing standing_on_terminal() {
    const pid_t group = tcgetpgrp(tty);
    if (group < 0) {
        return standing::gone;
    }
    return group == own_group ? standing::foreground : standing::background;
}

bool take_wait_mode() {
    termios now{};
    if (tcgetattr(tty, &now) != 0) {
        return false;
    }
    // A mode already clear is not the program's to give back: another
    // instance's wait, or the user's choice.
    const tcflag_t set = now.c_lflag & wait_modes;
    if (set == 0) {
        if (owed != 0) {
            left = now;  // what the program leaves now, its mode still in place
        }
        return true;
    }
    now.c_lflag &= ~set;
    // TCSANOW: TCSAFLUSH would throw away keys typed ahead.
    // What was set, not read back: a SIGSTOP between the two would make
    // whatever another program sets meanwhile look like the program's.
    if (tcsetattr(tty, TCSANOW, &now) != 0) {
        return false;
    }
    owed |= set;
    left = now;
    return true;
}

void give_back_wait_mode() {
    if (owed == 0) {
        return;
    }
    if (standing_on_terminal() != standing::foreground) {
        give_back_wait_mode_if_unchanged();
        return;
    }
    termios now{};
    if (tcgetattr(tty, &now) == 0 && (now.c_lflag & owed) != owed) {
        now.c_lflag |= owed;
        tcsetattr(tty, TCSANOW, &now);
    }
    owed = 0;
}

void give_back_wait_mode_if_unchanged() {
    // No system call between reading the settings and writing them: a new
    // owner's own settings could fall between the two.
    termios now{};
    if (owed != 0 && tcgetattr(tty, &now) == 0 && same_settings(now, left)) {
        now.c_lflag |= owed;
        tcsetattr(tty, TCSANOW, &now);
    }
    owed = 0;
}
