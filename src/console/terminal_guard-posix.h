// SPDX-License-Identifier: MIT
// Keeps the terminal's mode tied to the program's place on it: the wait's
// mode while the program is the terminal's foreground job, the terminal's
// own settings whenever it stops, goes to the background or ends.
#ifndef CONSOLE_TERMINAL_GUARD_POSIX_H
#define CONSOLE_TERMINAL_GUARD_POSIX_H

#include "console/terminal_mode-posix.h"

// Starts guarding the controlling terminal for the rest of the run, and takes
// the wait's mode if the program is in the foreground.
void guard_terminal(int tty);

// Known at no cost while the program is in the foreground. From the
// background it takes one look at the terminal, and takes the wait's mode
// once the program has been brought to the foreground.
standing terminal_standing();

#endif
