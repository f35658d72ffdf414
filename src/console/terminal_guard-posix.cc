// SPDX-License-Identifier: MIT
// Every signal that would end the process first gives the terminal back, then
// ends the process by its default action, so that its parent sees what it
// would see without the handler.
//
// The stop signals have no handler: they are held blocked during the wait.
// A look every few hundred polls finds one that has come, gives the terminal
// back and only then lets it through, to stop the process by its default
// action. The system so decides what the stop does, as without the program:
// a SIGCONT sent before the stop is let through cancels it, and a process
// group with no job-control shell above it (an orphaned one: the program as
// a session's leader, under `exec`, tmux or script) is not stopped at all.
// Either way the program then takes the wait's mode afresh, from the
// settings the terminal has by then.
//
// What the program's parent blocked stays blocked, whatever the program does.
// A signal ignored at start stays ignored (nohup's hang-up, a script's
// interrupt for a job it runs in the background), and so does one the C
// library keeps for itself.
//
// Each handler runs with all of the guarded signals blocked, so that none can
// cut into another's give back, and a second copy of its own signal waits
// for its end.
#include "console/terminal_guard-posix.h"

#include <signal.h>

#include <cstdlib>

namespace {

enum class guarding : unsigned char { none, ending, stopping };
guarding kind_of[NSIG];

sigset_t initial;  // the mask the program started with
sigset_t waiting;  // the mask during the wait: the initial one and the stop signals
sigset_t guarded;  // the ending and stop signals, and SIGCONT

volatile sig_atomic_t continued = 0;
bool in_foreground = false;

// A quarter of a millisecond apart natively here (4,100 looks a second),
// at two system calls a look.
constexpr unsigned polls_between_looks = 512;
unsigned polls = 0;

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

// A stop the program could not see coming, SIGSTOP's, has ended: the wait's
// mode is taken afresh at the next poll.
void on_continue(int /*signal_number*/) {
    continued = 1;
}

// With the guarded signals blocked.
void claim_terminal() {
    continued = 0;
    in_foreground = standing_on_terminal() == standing::foreground;
    take_wait_mode();
}

void leave_terminal() {
    in_foreground = false;
    give_back_wait_mode();
}

void with_guarded_signals_blocked(void (*step)()) {
    sigset_t old_mask;
    sigprocmask(SIG_BLOCK, &guarded, &old_mask);
    step();
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

bool stop_signal_pending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return false;
    }
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (kind_of[signal_number] == guarding::stopping &&
            sigismember(&pending, signal_number) == 1) {
            return true;
        }
    }
    return false;
}

void let_stop_signal_through() {
    sigprocmask(SIG_BLOCK, &guarded, nullptr);
    give_back_wait_mode();
    sigprocmask(SIG_SETMASK, &initial, nullptr);  // the process stops here, if at all
    sigprocmask(SIG_BLOCK, &guarded, nullptr);
    claim_terminal();
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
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

// The signals that are neither blocked nor ignored at start, and that the C
// library lets the program have.
bool free_at_start(int signal_number) {
    struct sigaction found {};
    return sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler != SIG_IGN &&
           sigismember(&initial, signal_number) == 0;
}

void choose_signals() {
    sigprocmask(SIG_BLOCK, nullptr, &initial);
    waiting = initial;
    sigemptyset(&guarded);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        const guarding kind = kind_by_default(signal_number);
        if (kind == guarding::none || !free_at_start(signal_number)) {
            continue;
        }
        kind_of[signal_number] = kind;
        sigaddset(&guarded, signal_number);
        if (kind == guarding::stopping) {
            sigaddset(&waiting, signal_number);
        }
    }
    if (free_at_start(SIGCONT)) {
        sigaddset(&guarded, SIGCONT);
    }
}

void install_handlers() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (kind_of[signal_number] == guarding::ending) {
            set_action(signal_number, on_ending_signal);
        }
    }
    if (sigismember(&guarded, SIGCONT) == 1) {
        set_action(SIGCONT, on_continue);
    }
}

// The handlers stay: one that runs after this finds nothing owed. A stop
// signal held until now stops the process here, the terminal given back.
void release_terminal() {
    sigprocmask(SIG_BLOCK, &guarded, nullptr);
    give_back_wait_mode();
    sigprocmask(SIG_SETMASK, &initial, nullptr);
}

}  // namespace

void guard_terminal(int tty) {
    use_terminal(tty);
    choose_signals();
    sigprocmask(SIG_BLOCK, &guarded, nullptr);
    install_handlers();
    claim_terminal();
    std::atexit(release_terminal);
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
}

standing terminal_standing() {
    if (continued != 0) {
        with_guarded_signals_blocked(claim_terminal);
    }
    if (++polls % polls_between_looks == 0) {
        if (stop_signal_pending()) {
            let_stop_signal_through();
        }
    } else if (in_foreground) {
        return standing::foreground;
    }
    return look_at_terminal();
}

standing look_at_terminal() {
    const standing now = standing_on_terminal();
    if ((now == standing::foreground) != in_foreground) {
        with_guarded_signals_blocked(now == standing::foreground ? claim_terminal : leave_terminal);
    }
    return now;
}
