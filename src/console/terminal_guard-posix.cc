// SPDX-License-Identifier: MIT
// Every signal that would end or stop the process first gives the terminal
// back, then ends or stops the process by its default action, so that its
// parent sees what it would see without the handler. On continue the wait's
// mode is taken anew from the settings the terminal has then. A handler that
// finds nothing owed (the program is in the background, or took nothing)
// leaves the terminal alone.
//
// Each handler runs with all of these signals blocked, so that none can cut
// into another's give back or take, and a second copy of its own signal waits
// for its end.
#include "console/terminal_guard-posix.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>

namespace {

// What the guard does with each signal. A signal ignored when the program
// started stays ignored (nohup's hang-up, a script's interrupt for a job it
// runs in the background), and so does one the C library keeps for itself.
enum class guarding : unsigned char { none, ending, stopping };
guarding kind_of[NSIG];
sigset_t ending;
sigset_t guarded;  // the ending and stopping ones, and SIGCONT

volatile sig_atomic_t in_foreground = 0;

void set_action(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = guarded;
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

void on_ending_signal(int signal_number) {
    give_back_wait_mode();
    // At its default action, and delivered once unblocked, the signal ends
    // the process.
    set_action(signal_number, SIG_DFL);
    raise(signal_number);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    give_back_wait_mode();
    // An ending signal that came meanwhile ends the process here.
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    set_action(signal_number, SIG_DFL);
    raise(signal_number);  // stops the process as this handler returns
    errno = saved_errno;
}

// With the guarded signals blocked.
void claim_terminal() {
    in_foreground = standing_on_terminal() == standing::foreground;
    take_wait_mode();
}

void on_continue(int /*signal_number*/) {
    const int saved_errno = errno;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (kind_of[signal_number] == guarding::stopping) {
            set_action(signal_number, on_stop_signal);
        }
    }
    claim_terminal();
    errno = saved_errno;
}

// On Linux a signal's default action ends the process unless it is one of
// these: the two that cannot be caught, those that continue the process or
// do nothing, and the three that stop it. The real-time signals end it too.
guarding kind_by_default(int signal_number) {
    switch (signal_number) {
        case SIGKILL:
        case SIGSTOP:
        case SIGCONT:
        case SIGCHLD:
        case SIGURG:
        case SIGWINCH:
            return guarding::none;
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
            return guarding::stopping;
        default:
            return guarding::ending;
    }
}

void choose_signals() {
    sigemptyset(&ending);
    sigemptyset(&guarded);
    sigaddset(&guarded, SIGCONT);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction found {};
        const guarding kind = kind_by_default(signal_number);
        if (kind == guarding::none || sigaction(signal_number, nullptr, &found) != 0 ||
            found.sa_handler == SIG_IGN) {
            continue;
        }
        kind_of[signal_number] = kind;
        sigaddset(&guarded, signal_number);
        if (kind == guarding::ending) {
            sigaddset(&ending, signal_number);
        }
    }
}

void install_handlers() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (kind_of[signal_number] == guarding::ending) {
            set_action(signal_number, on_ending_signal);
        } else if (kind_of[signal_number] == guarding::stopping) {
            set_action(signal_number, on_stop_signal);
        }
    }
    set_action(SIGCONT, on_continue);
}

// The handlers stay: one that runs after this finds nothing owed.
void release_terminal() {
    sigset_t old_mask;
    sigprocmask(SIG_BLOCK, &guarded, &old_mask);
    give_back_wait_mode();
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

}  // namespace

void guard_terminal(int tty) {
    use_terminal(tty);
    choose_signals();
    sigset_t old_mask;
    sigprocmask(SIG_BLOCK, &guarded, &old_mask);
    install_handlers();
    claim_terminal();
    std::atexit(release_terminal);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

standing terminal_standing() {
    if (in_foreground) {
        return standing::foreground;
    }
    const standing now = standing_on_terminal();
    if (now == standing::foreground) {
        sigset_t old_mask;
        sigprocmask(SIG_BLOCK, &guarded, &old_mask);
        claim_terminal();
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    }
    return now;
}
