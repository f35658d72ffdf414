// The console keyboard on POSIX: the controlling terminal, in non-canonical
// mode without echo for the run, so that a single key is seen at once and
// not shown. Its settings are put back on every way out.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "keystroke.h"

namespace {

bool opened = false;
bool available = false;
int tty = -1;
struct termios found;    // the settings as the terminal had them
struct termios waiting;  // found, less ICANON and ECHO

// The signals that end or stop the process while the terminal is in the
// wait's mode. A signal that was ignored when the program started stays so.
const int handled_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP};
constexpr int handled_count = sizeof handled_signals / sizeof handled_signals[0];
struct sigaction previous[handled_count];
bool installed[handled_count];

// TCSANOW everywhere: TCSAFLUSH would throw away keys typed ahead.
void put_terminal_back() {
    tcsetattr(tty, TCSANOW, &found);
}

void on_ending_signal(int signal_number) {
    put_terminal_back();
    // SA_RESETHAND has made the action the default again, and the signal is
    // blocked until this handler returns: then it ends the process as if no
    // handler had been installed, and the parent sees the same status.
    raise(signal_number);
}

struct sigaction stop_action;

void on_stop_signal(int /*signal_number*/) {
    const int saved_errno = errno;
    put_terminal_back();

    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGTSTP, &default_action, nullptr);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // stops here until continued

    sigaction(SIGTSTP, &stop_action, nullptr);
    tcsetattr(tty, TCSANOW, &waiting);
    errno = saved_errno;
}

void block_handled_signals(sigset_t* old_mask) {
    sigset_t mask;
    sigemptyset(&mask);
    for (const int signal_number : handled_signals) {
        sigaddset(&mask, signal_number);
    }
    sigprocmask(SIG_BLOCK, &mask, old_mask);
}

void install_handlers() {
    for (int i = 0; i < handled_count; ++i) {
        const int signal_number = handled_signals[i];
        sigaction(signal_number, nullptr, &previous[i]);
        if (previous[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (signal_number == SIGTSTP) {
            action.sa_handler = on_stop_signal;
            stop_action = action;
        } else {
            action.sa_handler = on_ending_signal;
            action.sa_flags |= SA_RESETHAND;
        }
        sigaction(signal_number, &action, nullptr);
        installed[i] = true;
    }
}

// At exit the handlers go first, so that a stop arriving meanwhile cannot put
// the wait's mode back after the terminal has been restored. A signal that
// came in between is delivered once unblocked, with its default action.
void leave_terminal() {
    sigset_t old_mask;
    block_handled_signals(&old_mask);
    for (int i = 0; i < handled_count; ++i) {
        if (installed[i]) {
            sigaction(handled_signals[i], &previous[i], nullptr);
        }
    }
    put_terminal_back();
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

void open_console_keyboard() {
    opened = true;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;  // no controlling terminal
    }
    // A job in the background is stopped here until it is brought to the
    // foreground, so that the settings read next are the foreground's.
    tcdrain(fd);
    if (tcgetattr(fd, &found) != 0) {
        close(fd);
        return;
    }
    waiting = found;
    waiting.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);

    sigset_t old_mask;
    block_handled_signals(&old_mask);
    if (tcsetattr(fd, TCSANOW, &waiting) != 0) {
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        close(fd);
        return;
    }
    tty = fd;
    available = true;
    install_handlers();
    std::atexit(leave_terminal);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

}  // namespace

int keystroke_pending() {
    if (!opened) {
        open_console_keyboard();
    }
    if (!available) {
        return 0;
    }
    int pending = 0;
    if (ioctl(tty, FIONREAD, &pending) != 0) {
        available = false;  // the terminal has hung up: no key can arrive
        return 0;
    }
    return pending > 0;
}

bool console_keyboard_available() {
    if (!opened) {
        open_console_keyboard();
    }
    return available;
}
