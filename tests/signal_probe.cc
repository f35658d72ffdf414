// SPDX-License-Identifier: MIT
// A program with no signal handlers at all, run by the signal tests the way
// they run the product (natively, under an emulator or under valgrind): it
// waits in pause() and shows how a process ends by a signal there. With a signal number as its
// argument it shows whether that signal reaches a program's handler there:
// it catches the signal and, while the signal comes, is busy with it blocked,
// as the product may be; it exits with status 0 once the handler has run.
// With "mask" it shows whether a handler's mask holds there: SIGTERM that
// comes while the SIGINT handler runs, with SIGTERM in its mask, must wait
// for its end; the probe exits with status 0 if it did, 3 if not.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

volatile sig_atomic_t in_handler = 0;

void busy_for(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
    }
}

void on_signal(int /*signal_number*/) {
    _exit(0);
}

void on_interrupt(int /*signal_number*/) {
    in_handler = 1;
    busy_for(std::chrono::milliseconds(300));
    in_handler = 0;
}

void on_terminate(int /*signal_number*/) {
    _exit(in_handler ? 3 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Not even a sanitizer's.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        signal(signal_number, SIG_DFL);
    }
    sigset_t caught;
    sigemptyset(&caught);
    if (argc > 1 && std::strcmp(argv[1], "mask") == 0) {
        struct sigaction action = {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaction(SIGINT, &action, nullptr);
        signal(SIGTERM, on_terminate);
    } else if (argc > 1) {
        const int signal_number = std::atoi(argv[1]);
        signal(signal_number, on_signal);
        sigaddset(&caught, signal_number);
        sigprocmask(SIG_BLOCK, &caught, nullptr);
    }
    if (write(1, "ready\n", 6) != 6) {
        return 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "mask") != 0) {
        busy_for(std::chrono::milliseconds(100));
        sigprocmask(SIG_UNBLOCK, &caught, nullptr);
    }
    for (;;) {
        pause();
    }
}
