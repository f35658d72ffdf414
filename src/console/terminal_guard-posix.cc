// SPDX-License-Identifier: MIT
// Every signal that would end the process first gives the terminal back,
// then ends the process by its default action, so that its parent sees what
// it would see without the handler. A signal ignored at start stays ignored
// (nohup's hang-up, a script's interrupt for a job it runs in the
// background), and what the parent blocked stays blocked, whatever the
// program does: their handlers would never run.
//
// The stop signals have no handler: they are held blocked during the wait,
// and a look lets one that has come through once the terminal is given
// back, so that the system decides what the stop does, as without the
// program (a SIGCONT sent after it cancels it). SIGCONT's handler only
// counts continues, also where it was ignored at start (ignoring it never
// kept a process stopped); it has no SA_RESTART, so that a write the system
// refused from the background until a continue is not carried out late.
// Blocked at start, it stays blocked, and a continue shows as a SIGCONT
// pending.
//
// Each handler runs with every signal blocked, so that none can cut into
// another's give back, and a second copy of its own signal waits for its end.
#include "console/terminal_guard-posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

int tty = -1;
pid_t own_group = 0;  // a process never changes its own group or session here
pid_t own_session = 0;
guard_state state;
sigset_t masks[4];  // by guard_mask
sigset_t stops;     // SIGTSTP, SIGTTIN and SIGTTOU
volatile sig_atomic_t continues = 0;
volatile sig_atomic_t installing = 0;  // the signal whose handler is being installed
volatile sig_atomic_t came_while_installing = 0;

// About 3,000 looks a second natively here on an idle processor, at four
// system calls a look.
constexpr unsigned polls_between_looks = 512;
unsigned polls = 0;

sigset_t& mask(guard_mask which) {
    return masks[static_cast<int>(which)];
}

// Whether the program's group is orphaned, as far as its parent tells: a
// parent outside the session, or the session's leader in the group itself,
// holds nobody in the session. One in another group of the session holds
// the group; one elsewhere in the group says nothing of the others: the
// group counts as held.
bool group_orphaned() {
    const pid_t parent = getppid();
    const pid_t parent_session = getsid(parent);
    if (parent_session != own_session) {
        return true;
    }
    return getpgid(parent) == own_group && parent == parent_session;
}

guard_observation carry_out(const guard_action& action, guard_state& machine) {
    guard_observation seen;
    seen.value = 0;
    int result = 0;
    switch (action.call) {
        case guard_call::pending_signals: {
            sigset_t pending;
            result = sigpending(&pending);
            for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
                if (sigismember(&pending, signal_number) == 1 &&
                    sigismember(&mask(guard_mask::initial), signal_number) == 0 &&
                    sigismember(&mask(guard_mask::waiting), signal_number) == 1) {
                    seen.value |= stop_pending;
                }
            }
            if (sigismember(&pending, SIGCONT) == 1) {
                seen.value |= continue_pending;
            }
            break;
        }
        case guard_call::take_continue: {
            // Set to be ignored, a pending signal is discarded; SIGCONT
            // continues the process all the same.
            struct sigaction ignoring = {};
            ignoring.sa_handler = SIG_IGN;
            struct sigaction earlier = {};
            result = sigaction(SIGCONT, &ignoring, &earlier);
            sigaction(SIGCONT, &earlier, nullptr);
            break;
        }
        case guard_call::foreground: {
            const pid_t group = tcgetpgrp(tty);
            result = group < 0 ? -1 : 0;
            seen.value = static_cast<long long>(group == own_group ? standing::foreground
                                                                   : standing::background);
            break;
        }
        case guard_call::read_settings:
            result = tcgetattr(tty, &seen.settings);
            break;
        case guard_call::write_settings:
            // TCSANOW: TCSAFLUSH would throw away keys typed ahead.
            result = tcsetattr(tty, TCSANOW, &machine.writing);
            break;
        case guard_call::mask:
            result = sigprocmask(SIG_SETMASK, &mask(action.mask), nullptr);
            break;
        case guard_call::read_nothing: {
            char none = 0;
            result = static_cast<int>(read(tty, &none, 0));
            break;
        }
        case guard_call::parent:
            seen.value = group_orphaned() ? 1 : 0;
            break;
        case guard_call::clock: {
            timespec now{};
            result = clock_gettime(CLOCK_MONOTONIC, &now);
            seen.value = (static_cast<long long>(now.tv_sec) * 1000000000LL) + now.tv_nsec;
            break;
        }
        case guard_call::count_input: {
            int pending = 0;
            result = ioctl(tty, FIONREAD, &pending);
            seen.value = pending;
            break;
        }
        case guard_call::done:
            break;
    }
    seen.failed = result < 0;
    seen.interrupted = seen.failed && errno == EINTR;
    seen.continues = static_cast<unsigned>(continues);
    return seen;
}

guard_answer run(guard_state& machine, guard_action next) {
    while (next.call != guard_call::done) {
        next = step(machine, carry_out(next, machine));
    }
    return next.answer;
}

// Each handler runs with every signal blocked.
struct sigaction action_of(void (*handler)(int), int flags) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = flags;
    return action;
}

void on_ending_signal(int signal_number) {
    if (installing == signal_number) {
        came_while_installing = 1;  // decided once its earlier action is known
        return;
    }
    // On a copy of what the program owes: the program itself may be in the
    // middle of a step.
    const int saved_errno = errno;
    guard_state machine = start_guard(state.facts);
    machine.debts[0] = published_debt(state);
    run(machine, begin_give_back(machine));
    errno = saved_errno;
    // At its default action, and delivered once unblocked, the signal ends
    // the process.
    struct sigaction by_default = {};
    by_default.sa_handler = SIG_DFL;
    sigaction(signal_number, &by_default, nullptr);
    raise(signal_number);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

void on_continue(int /*signal_number*/) {
    continues = continues + 1;
}

// On Linux a signal's default action ends the process unless it is one of
// these: the two that cannot be caught, those that continue the process or
// do nothing, and the three that stop it. The real-time signals end it too,
// but the C library's own, which it keeps from handlers.
bool ends_by_default(int signal_number) {
    switch (signal_number) {
        case SIGKILL:
        case SIGSTOP:
        case SIGCONT:
        case SIGCHLD:
        case SIGURG:
        case SIGWINCH:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
            return false;
        default:
            return true;
    }
}

// One call per signal both installs its handler and says what was there
// before; the rare one ignored at start gets that back, and one that came
// meanwhile is discarded, as it would have been, or ends the process now.
// Nothing else is blocked meanwhile, so that of two signals the first sent
// is the first handled.
void install_ending_handlers(const sigset_t& initial) {
    const struct sigaction handling = action_of(on_ending_signal, SA_RESTART);
    struct sigaction earlier;  // filled by each call
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!ends_by_default(signal_number) || sigismember(&initial, signal_number) == 1) {
            continue;
        }
        installing = signal_number;
        if (sigaction(signal_number, &handling, &earlier) != 0) {
            installing = 0;
            continue;  // one the C library keeps for itself
        }
        const bool ignored = earlier.sa_handler == SIG_IGN;
        if (ignored) {
            sigaction(signal_number, &earlier, nullptr);
        }
        installing = 0;
        if (came_while_installing != 0) {
            came_while_installing = 0;
            if (!ignored) {
                raise(signal_number);
            }
        }
    }
}

// The stop signals are held until it is known which the program holds:
// not those the parent blocked or ignored.
guard_facts install_handlers() {
    sigemptyset(&stops);
    sigaddset(&stops, SIGTSTP);
    sigaddset(&stops, SIGTTIN);
    sigaddset(&stops, SIGTTOU);
    sigset_t& initial = mask(guard_mask::initial);
    sigprocmask(SIG_BLOCK, &stops, &initial);
    // The waiting mask holds them all; reading lets SIGTTIN through, and
    // writing SIGTTOU.
    for (guard_mask which : {guard_mask::waiting, guard_mask::reading, guard_mask::writing}) {
        mask(which) = initial;
    }
    for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        struct sigaction earlier = {};
        if (sigismember(&initial, signal_number) == 1 ||
            sigaction(signal_number, nullptr, &earlier) != 0 || earlier.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&mask(guard_mask::waiting), signal_number);
        if (signal_number != SIGTTIN) {
            sigaddset(&mask(guard_mask::reading), signal_number);
        }
        if (signal_number != SIGTTOU) {
            sigaddset(&mask(guard_mask::writing), signal_number);
        }
    }
    const sigset_t& waiting = mask(guard_mask::waiting);

    install_ending_handlers(initial);
    guard_facts facts{};
    facts.continue_blocked = sigismember(&initial, SIGCONT) == 1;
    if (!facts.continue_blocked) {
        const struct sigaction counting = action_of(on_continue, 0);
        sigaction(SIGCONT, &counting, nullptr);
    }
    facts.ttin_held = sigismember(&waiting, SIGTTIN) == 1 && sigismember(&initial, SIGTTIN) == 0;
    facts.ttou_held = sigismember(&waiting, SIGTTOU) == 1 && sigismember(&initial, SIGTTOU) == 0;
    return facts;
}

}  // namespace

terminal_opened open_guarded_terminal() {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // ENXIO: no controlling terminal, so no console keyboard. Anything
        // else (the descriptor limit reached, no /dev/tty node) keeps the
        // program from one that is there.
        return errno == ENXIO ? terminal_opened::none : terminal_opened::failed;
    }
    tty = fd;
    own_group = getpgid(0);
    own_session = getsid(0);
    const guard_facts facts = install_handlers();
    state = start_guard(facts);
    sigprocmask(SIG_SETMASK, &mask(guard_mask::waiting), nullptr);
    return terminal_opened::guarded;
}

guard_answer poll_guarded_terminal() {
    const bool look_due = ++polls % polls_between_looks == 0;
    return run(state, begin_poll(state, look_due, static_cast<unsigned>(continues)));
}

// The handlers stay: one that runs after this finds nothing owed. A stop
// signal held until now stops the process here, the terminal given back.
void release_guarded_terminal() {
    run(state, begin_give_back(state));
    sigprocmask(SIG_SETMASK, &mask(guard_mask::initial), nullptr);
}
