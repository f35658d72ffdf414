// SPDX-License-Identifier: MIT
#include "keystroke.h"

// A busy poll: the check never blocks, and the wait must not take the key.
void wait_for_keystroke() {
    while (!keystroke_pending() && console_keyboard_available()) {
    }
    release_console_keyboard();
}
