// SPDX-License-Identifier: MIT
// The console keyboard: the only code that watches it. It is opened on first
// use and kept for the run; nothing here ever reads a keystroke.
#ifndef CONSOLE_KEYSTROKE_H
#define CONSOLE_KEYSTROKE_H

// Non-zero when a keystroke is waiting at the console keyboard, zero
// otherwise. Never blocks, never takes the keystroke out of the input and
// writes nothing to the screen.
int keystroke_pending();

// False when there is no console keyboard to watch: none from the start, or
// it has gone away, so that no keystroke can ever arrive.
bool console_keyboard_available();

// True when there is a console keyboard that could not be opened, which has
// been said on standard error: no key can end the wait, and the run fails.
bool console_keyboard_failed();

// Ends what the wait holds of the console keyboard, its mode on a terminal,
// once no keystroke is to be waited for any more.
void release_console_keyboard();

// Returns once a keystroke is pending, leaving it for whoever reads the
// console next; returns at once when there is no console keyboard.
void wait_for_keystroke();

#endif
