// SPDX-License-Identifier: MIT
// Keeps the terminal's mode tied to the program's place on it: the wait's
// mode while the program is the terminal's foreground job, the terminal's
// own settings whenever it stops, leaves the foreground or ends.
#ifndef CONSOLE_TERMINAL_GUARD_POSIX_H
#define CONSOLE_TERMINAL_GUARD_POSIX_H

#include "console/terminal_mode-posix.h"

// Starts guarding the controlling terminal for the rest of the run, and takes
// the wait's mode if the program is in the foreground.
void guard_terminal(int terminal);

// Where the program stands, for each poll. In the foreground it costs
// nothing but on every few hundredth call, which takes a look: it lets a
// stop signal that came meanwhile stop the process, and notices a
// foreground handed to another group. From the background every call looks,
// and takes the wait's mode once the program is in the foreground again.
standing terminal_standing();

// One look at the terminal now: the signals that came since the last one,
// then where the program stands, which it follows into or out of the
// foreground as terminal_standing does.
standing look_at_terminal();

#endif
