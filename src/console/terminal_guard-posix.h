// SPDX-License-Identifier: MIT
// The controlling terminal, guarded for the run: the one place that holds
// its descriptor and carries out the guard machine's calls on it, from the
// wait's polls, from the signal handlers and at the program's end.
#ifndef CONSOLE_TERMINAL_GUARD_POSIX_H
#define CONSOLE_TERMINAL_GUARD_POSIX_H

#include "console/terminal_guard_machine.h"

enum class terminal_opened : unsigned char {
    guarded,  // the controlling terminal, guarded until the program ends
    none,     // no controlling terminal: no console keyboard
    failed,   // one that could not be opened; errno says why
};

// Opens the controlling terminal and starts guarding it.
terminal_opened open_guarded_terminal();

// One poll of the wait: whether a key is pending, or none can ever come.
guard_answer poll_guarded_terminal();

// Gives back what the program owes and ends the guard: the wait is over.
void release_guarded_terminal();

#endif
