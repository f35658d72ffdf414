// SPDX-License-Identifier: MIT
// The wait's mode on the controlling terminal: ICANON and ECHO cleared, so
// that a single key is seen at once and not shown. Every function here is
// async-signal-safe, for the handlers that give the mode back.
#ifndef CONSOLE_TERMINAL_MODE_POSIX_H
#define CONSOLE_TERMINAL_MODE_POSIX_H

// Where the program stands on its terminal.
enum class standing : unsigned char {
    foreground,  // its process group is the terminal's foreground group
    background,  // another group's, the shell's most often
    gone,        // no longer its controlling terminal: hung up, or its session ended
};

// The terminal to work on, the process's controlling terminal.
void use_terminal(int terminal);

// One look at the terminal.
standing standing_on_terminal();

// For a look that has just found the program in the foreground: clears
// whichever of ICANON and ECHO are set, and owes them from then on. True
// once the program has the wait's mode: both modes clear, by its own doing or
// already.
bool take_wait_mode();

// Sets again what the program owes, and owes nothing from then on. From the
// foreground it sets the owed modes that are still clear, and keeps every
// other setting as it is. Anywhere else the terminal may be another
// program's by now: as give_back_wait_mode_if_unchanged.
void give_back_wait_mode();

// For the background: gives back only if the settings are still exactly
// those the program left, and owes nothing from then on either way.
void give_back_wait_mode_if_unchanged();

#endif
