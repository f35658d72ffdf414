// Every signal that would end or stop the process first gives the terminal
// back, then ends or stops the process by its default action, so that its
// parent sees what it would see without the handler. On continue the wait's
// mode is taken anew from the settings the terminal has then.
//
// The handlers are installed only while the program owes the terminal
// something; otherwise every signal keeps its default action, and a stopped
// or background job ends at once, as any program does. Each handler runs with
// all of these signals blocked, so that none can cut into another's give back
// or take, and a second copy of its own signal waits for its end.
#include "console/terminal_guard-posix.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The signals whose default action ends the process and that it can catch;
// the real-time ones come on top.
const int ending_by_default[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};
const int stopping_by_default[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Those of them that were not ignored when the program started: an ignored
// signal stays ignored (nohup's hang-up, a script's interrupt for a job it
// runs in the background).
sigset_t ending;
sigset_t stopping;
sigset_t guarded;  // both, and SIGCONT

volatile sig_atomic_t in_foreground = 0;
bool handlers_installed = false;

void set_action(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = guarded;
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

void on_ending_signal(int signal_number);
void on_stop_signal(int signal_number);

void install_handlers(bool install) {
    if (install == handlers_installed) {
        return;
    }
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&ending, signal_number) == 1) {
            set_action(signal_number, install ? on_ending_signal : SIG_DFL);
        } else if (sigismember(&stopping, signal_number) == 1) {
            set_action(signal_number, install ? on_stop_signal : SIG_DFL);
        }
    }
    handlers_installed = install;
}

// These two run with the guarded signals blocked.
void claim_terminal() {
    in_foreground = standing_on_terminal() == standing::foreground;
    install_handlers(take_wait_mode());
}

void give_terminal_back() {
    give_back_wait_mode();
    install_handlers(false);
}

void on_ending_signal(int signal_number) {
    give_terminal_back();
    // Now at its default action: delivered once unblocked, it ends the process.
    raise(signal_number);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    give_terminal_back();
    // An ending signal that came meanwhile ends the process here; one that
    // comes while it is stopped ends it at once.
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    raise(signal_number);  // stops the process as this handler returns
    errno = saved_errno;
}

void on_continue(int /*signal_number*/) {
    const int saved_errno = errno;
    claim_terminal();
    errno = saved_errno;
}

void add_unless_ignored(sigset_t* set, int signal_number) {
    struct sigaction found {};
    if (sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler != SIG_IGN) {
        sigaddset(set, signal_number);
        sigaddset(&guarded, signal_number);
    }
}

void choose_signals() {
    sigemptyset(&ending);
    sigemptyset(&stopping);
    sigemptyset(&guarded);
    sigaddset(&guarded, SIGCONT);
    for (const int signal_number : ending_by_default) {
        add_unless_ignored(&ending, signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        add_unless_ignored(&ending, signal_number);
    }
    for (const int signal_number : stopping_by_default) {
        add_unless_ignored(&stopping, signal_number);
    }
}

void release_terminal() {
    sigset_t old_mask;
    sigprocmask(SIG_BLOCK, &guarded, &old_mask);
    give_terminal_back();
    set_action(SIGCONT, SIG_DFL);
    // A signal that came meanwhile ends the process now, by its default action.
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

}  // namespace

void guard_terminal(int tty) {
    use_terminal(tty);
    choose_signals();
    sigset_t old_mask;
    sigprocmask(SIG_BLOCK, &guarded, &old_mask);
    set_action(SIGCONT, on_continue);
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
