// SPDX-License-Identifier: MIT
// Every signal that would end the process first gives the terminal back, then
// ends the process by its default action, so that its parent sees what it
// would see without the handler.
//
// The stop signals have no handler: they are held blocked during the wait.
// A look every few hundred polls finds one that has come, gives the terminal
// back and only then lets it through, to stop the process by its default
// action. The system so decides what the stop does, as without the program:
// a SIGCONT sent before the stop is let through cancels it. Where the
// program's process group is its session leader's (the program as a
// session's leader, under `exec`, tmux or script, a shell with job control
// off), no shell stands above it to continue it, and the system discards
// every stop: there the program lets the stop through without touching the
// terminal.
//
// After any continue the program takes the wait's mode afresh, from the
// settings the terminal has by then. A continue that leaves it in the
// background (the shell's `bg`) finds it as the system finds any terminal
// reader there: the system stops it by SIGTTOU until the shell brings it to
// the foreground.
//
// What the program's parent blocked stays blocked, whatever the program does.
// A signal ignored at start stays ignored (nohup's hang-up, a script's
// interrupt for a job it runs in the background), and so does one the C
// library keeps for itself. SIGCONT is the one exception: ignored or not, it
// continues the process, and a handler only notes that it did. Blocked, it
// stays blocked, and a continue shows as a SIGCONT pending.
//
// Each handler runs with every signal blocked, so that none can cut into
// another's give back, and a second copy of its own signal waits for its
// end.
#include "console/terminal_guard-posix.h"

#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

enum class guarding : unsigned char { none, ending, stopping };
guarding kind_of[NSIG];

sigset_t initial;  // the mask the program started with
sigset_t waiting;  // the mask during the wait: the initial one and the stop signals
sigset_t guarded;  // the ending and stop signals, and SIGCONT

int tty = -1;
volatile sig_atomic_t continued = 0;
bool continue_blocked = false;  // SIGCONT blocked at start
bool stops_discarded = false;   // the program's group is its session leader's
bool in_foreground = false;     // and holding the wait's mode, as of the last look

// A quarter of a millisecond apart natively here on an idle processor
// (4,100 looks a second), at two system calls a look.
constexpr unsigned polls_between_looks = 512;
unsigned polls = 0;

// A program that takes the foreground sets the terminal up in its own time,
// a shell's line editor within microseconds or milliseconds. Until it has
// been the new owner's this long, the program gives nothing back: settings
// changed meanwhile are the new owner's, and then nothing is owed.
constexpr long settle_nanoseconds = 50000000;
bool settling = false;
timespec settling_since{};

bool set_action(int signal_number, void (*handler)(int), struct sigaction* earlier) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(signal_number, &action, earlier) == 0;
}

void on_ending_signal(int signal_number) {
    give_back_wait_mode();
    // At its default action, and delivered once unblocked, the signal ends
    // the process.
    set_action(signal_number, SIG_DFL, nullptr);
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

// A blocked SIGCONT that is pending is taken, so that the next continue can
// be seen too; it stays blocked.
void note_blocked_continue(const sigset_t& pending) {
    if (continue_blocked && sigismember(&pending, SIGCONT) == 1) {
        sigset_t continue_only;
        sigemptyset(&continue_only);
        sigaddset(&continue_only, SIGCONT);
        const timespec no_wait{};
        sigtimedwait(&continue_only, nullptr, &no_wait);
        continued = 1;
    }
}

bool stop_signal_in(const sigset_t& pending) {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (kind_of[signal_number] == guarding::stopping &&
            sigismember(&pending, signal_number) == 1) {
            return true;
        }
    }
    return false;
}

// With the guarded signals blocked: the system stops a reader in the
// background by SIGTTOU, and a drain of the output is a use of the terminal
// like a read. Where SIGTTOU was ignored or blocked at start, or the group is
// orphaned, it goes on at once.
void stop_like_a_reader() {
    sigprocmask(SIG_SETMASK, &initial, nullptr);
    tcdrain(tty);
    sigprocmask(SIG_BLOCK, &guarded, nullptr);
}

// With the guarded signals blocked: the program follows where this one look
// found it. In the foreground it takes the wait's mode; in the background it
// leaves the terminal to its new owner, and after a continue stops as a
// reader would.
void follow(standing now) {
    const bool after_continue = continued != 0;
    continued = 0;
    in_foreground = now == standing::foreground && take_wait_mode();
    if (now == standing::foreground) {
        settling = false;
        return;
    }
    if (!settling) {
        settling = true;
        clock_gettime(CLOCK_MONOTONIC, &settling_since);
    }
    if (after_continue && now == standing::background) {
        stop_like_a_reader();
    }
}

void let_stop_signal_through() {
    sigprocmask(SIG_BLOCK, &guarded, nullptr);
    if (stops_discarded) {
        sigprocmask(SIG_SETMASK, &initial, nullptr);  // the system discards the stop here
    } else {
        give_back_wait_mode();
        sigprocmask(SIG_SETMASK, &initial, nullptr);  // the process stops here, if at all
        sigprocmask(SIG_BLOCK, &guarded, nullptr);
        sigset_t pending;
        if (sigpending(&pending) == 0) {
            note_blocked_continue(pending);
        }
        follow(standing_on_terminal());
    }
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
}

bool settled() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - settling_since.tv_sec) * 1000000000L + now.tv_nsec -
               settling_since.tv_nsec >=
           settle_nanoseconds;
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

// One call per signal both installs its handler and says what was there
// before; the rare signal ignored at start gets that back. Every signal is
// blocked meanwhile, and one that comes to a signal set back to ignored is
// discarded, as it would have been. Leaves every signal blocked.
void install_handlers() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &initial);
    waiting = initial;
    sigemptyset(&guarded);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        const guarding kind = kind_by_default(signal_number);
        if (kind == guarding::none || sigismember(&initial, signal_number) == 1) {
            continue;
        }
        struct sigaction earlier = {};
        if (kind == guarding::stopping) {
            if (sigaction(signal_number, nullptr, &earlier) != 0 || earlier.sa_handler == SIG_IGN) {
                continue;
            }
            sigaddset(&waiting, signal_number);
        } else if (!set_action(signal_number, on_ending_signal, &earlier)) {
            continue;  // one the C library keeps for itself
        } else if (earlier.sa_handler == SIG_IGN) {
            sigaction(signal_number, &earlier, nullptr);
            continue;
        }
        kind_of[signal_number] = kind;
        sigaddset(&guarded, signal_number);
    }
    continue_blocked = sigismember(&initial, SIGCONT) == 1;
    if (!continue_blocked) {
        set_action(SIGCONT, on_continue, nullptr);
    }
    sigaddset(&guarded, SIGCONT);
}

// The handlers stay: one that runs after this finds nothing owed. A stop
// signal held until now stops the process here, the terminal given back.
void release_terminal() {
    sigprocmask(SIG_BLOCK, &guarded, nullptr);
    give_back_wait_mode();
    sigprocmask(SIG_SETMASK, &initial, nullptr);
}

}  // namespace

void guard_terminal(int terminal) {
    tty = terminal;
    use_terminal(terminal);
    stops_discarded = getpgrp() == getsid(0);
    install_handlers();
    follow(standing_on_terminal());
    std::atexit(release_terminal);
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
}

standing terminal_standing() {
    if (continued == 0 && in_foreground && ++polls % polls_between_looks != 0) {
        return standing::foreground;
    }
    return look_at_terminal();
}

standing look_at_terminal() {
    sigset_t pending;
    if (sigpending(&pending) == 0) {
        note_blocked_continue(pending);
        if (stop_signal_in(pending)) {
            let_stop_signal_through();
        }
    }
    const standing now = standing_on_terminal();
    if (continued != 0 || (now == standing::foreground) != in_foreground) {
        sigset_t old_mask;
        sigprocmask(SIG_BLOCK, &guarded, &old_mask);
        follow(now);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    } else if (settling && now == standing::background && settled()) {
        settling = false;
        give_back_wait_mode_if_unchanged();
    }
    return now;
}
