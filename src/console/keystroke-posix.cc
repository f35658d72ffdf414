// SPDX-License-Identifier: MIT
// The console keyboard on POSIX: the controlling terminal, whose keys are the
// program's while it is the terminal's foreground job. A key is pending when
// the terminal's input holds anything; in the wait's mode a single key is
// input at once, without Enter. A terminal that is no longer the program's
// controlling terminal, hung up or left behind by its session's leader, can
// bring no key.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "console/terminal_guard-posix.h"
#include "keystroke.h"

namespace {

bool opened = false;
bool available = false;
int tty = -1;

void open_console_keyboard() {
    opened = true;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;  // no controlling terminal
    }
    // A background job is stopped here by SIGTTOU, as by any use of its
    // terminal, until it is brought to the foreground. One that ignores
    // SIGTTOU goes on, and leaves the terminal alone until then. A terminal
    // that fails here (hung up, or an orphaned job's) can bring no key; it
    // stays open for the run all the same.
    if (tcdrain(fd) != 0) {
        return;
    }
    tty = fd;
    available = true;
    guard_terminal(fd);
}

}  // namespace

int keystroke_pending() {
    if (!opened) {
        open_console_keyboard();
    }
    if (!available) {
        return 0;
    }
    // In the background the keys are the shell's.
    const standing now = terminal_standing();
    if (now != standing::foreground) {
        available = now == standing::background;
        return 0;
    }
    int pending = 0;
    if (ioctl(tty, FIONREAD, &pending) != 0) {
        available = false;  // the terminal has hung up: no key can arrive
        return 0;
    }
    if (pending == 0) {
        return 0;
    }
    // The terminal may have been handed to another group since the last
    // look: a key typed for it is not the program's.
    const standing typed_for = look_at_terminal();
    available = typed_for != standing::gone;
    return typed_for == standing::foreground;
}

bool console_keyboard_available() {
    if (!opened) {
        open_console_keyboard();
    }
    return available;
}
