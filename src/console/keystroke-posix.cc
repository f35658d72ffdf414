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

#include <cerrno>
#include <cstdio>

#include "console/terminal_guard-posix.h"
#include "keystroke.h"

namespace {

bool opened = false;
bool available = false;
bool failed = false;
int tty = -1;

void open_console_keyboard() {
    opened = true;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // ENXIO: no controlling terminal, so no console keyboard. Anything
        // else (the descriptor limit reached, no /dev/tty node) keeps the
        // program from one that is there.
        if (errno != ENXIO) {
            failed = true;
            std::perror("disk-perf-layout: cannot open the console keyboard");
        }
        return;
    }
    // A background job is stopped here by SIGTTOU, as by any use of its
    // terminal, until it is brought to the foreground. One that ignores
    // SIGTTOU goes on, and leaves the terminal alone until then. A terminal
    // that fails here (hung up, or an orphaned job's) can bring no key; it
    // stays open for the run all the same. A signal that cuts the drain
    // short (a stop and a continue, under qemu-user) is no failure.
    int drained = 0;
    while ((drained = tcdrain(fd)) != 0 && errno == EINTR) {
    }
    if (drained != 0) {
        return;
    }
    tty = fd;
    available = true;
    guard_terminal(fd);
}

// Whether the terminal's input holds anything.
bool input_pending() {
    int pending = 0;
    if (ioctl(tty, FIONREAD, &pending) != 0) {
        available = false;  // the terminal has hung up: no key can arrive
        return false;
    }
    return pending > 0;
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
    if (!input_pending()) {
        return 0;
    }
    // The terminal may have been handed to another group since the last
    // look, and that group may have read what it was typed meanwhile: a key
    // counts only if it is still there after a look that finds the program
    // in the foreground.
    const standing typed_for = look_at_terminal();
    if (typed_for != standing::foreground) {
        available = typed_for != standing::gone;
        return 0;
    }
    return input_pending() ? 1 : 0;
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
