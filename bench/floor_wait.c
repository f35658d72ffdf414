/* SPDX-License-Identifier: MIT */
/* The least a program can do for the whole job on a terminal: the report,
 * then an event-driven wait that blocks in poll() on the controlling
 * terminal, in non-canonical mode without echo, until a key arrives, then
 * puts the terminal back and ends. Nothing is read. */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "floor_print.h"

int main(void) {
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios found;
    struct termios waiting;
    struct pollfd key;
    print_report();
    fflush(stdout);
    if (tty < 0 || tcgetattr(tty, &found) != 0) {
        return 1;
    }
    waiting = found;
    waiting.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    tcsetattr(tty, TCSANOW, &waiting);
    key.fd = tty;
    key.events = POLLIN;
    while (poll(&key, 1, -1) != 1) {
    }
    tcsetattr(tty, TCSANOW, &found);
    return 0;
}
