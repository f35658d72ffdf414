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

void take_wait_mode() {
    termios now{};
    if (standing_on_terminal() == standing::foreground && tcgetattr(tty, &now) == 0) {
        // A mode already clear is not the program's to give back: another
        // instance's wait, or the user's choice.
        const tcflag_t set = now.c_lflag & wait_modes;
        now.c_lflag &= ~set;
        // TCSANOW: TCSAFLUSH would throw away keys typed ahead.
        // What was set, not read back: a SIGSTOP between the two would make
        // whatever another program sets meanwhile look like the program's.
        if (set != 0 && tcsetattr(tty, TCSANOW, &now) == 0) {
            owed |= set;
            left = now;
        }
    }
}

void give_back_wait_mode() {
    termios now{};
    if (owed != 0 && tcgetattr(tty, &now) == 0 && (now.c_lflag & owed) != owed &&
        (standing_on_terminal() == standing::foreground || same_settings(now, left))) {
        now.c_lflag |= owed;
        tcsetattr(tty, TCSANOW, &now);
    }
    owed = 0;
}
