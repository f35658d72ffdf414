// SPDX-License-Identifier: MIT
#include "terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "program_under_test.h"

namespace {

using clock_type = std::chrono::steady_clock;

// What the stand-in shell tells the test.
struct shell_event {
    char kind;  // 'P' a program started, 'S' stopped, 'C' continued, 'X' ended, 'R' done as asked
    pid_t pid;  // the program's
    int value;  // the stop signal, or the wait status
};

void write_event(int fd, char kind, pid_t pid, int value) {
    const shell_event event{kind, pid, value};
    if (write(fd, &event, sizeof event) != sizeof event) {
        _exit(120);
    }
}

// What the program inherits from whoever starts it: every signal at its
// default action and none blocked, whatever the test itself was given (a
// background job of a script ignores SIGINT and SIGQUIT) or set up for
// itself (it ignores SIGPIPE, see start_on_terminal, and its stand-in shell
// the job-control signals), but for what the test asks.
void prepare_inheritance(const start_options& options) {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        signal(signal_number,
               SIG_DFL);  // fails, harmlessly, for SIGKILL, SIGSTOP and the C library's own
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal_number : options.ignored_signals) {
        signal(signal_number, SIG_IGN);
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : options.blocked_signals) {
        sigaddset(&blocked, signal_number);
    }
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (options.cpu_seconds != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_CPU, &limit);
        limit.rlim_cur = options.cpu_seconds;
        setrlimit(RLIMIT_CPU, &limit);
    }
}

[[noreturn]] void exec_program(const start_options& options, int terminal) {
    dup2(options.standard_input >= 0 ? options.standard_input : terminal, 0);
    dup2(options.standard_output >= 0 ? options.standard_output : terminal, 1);
    dup2(options.standard_error >= 0 ? options.standard_error : terminal, 2);
    std::vector<char*> argv = launched(program_path);
    execv(argv[0], argv.data());
    _exit(127);
}

volatile sig_atomic_t shell_hung_up = 0;

void on_shell_hang_up(int /*signal_number*/) {
    shell_hung_up = 1;
}

// Forks one program of the job, in the job's process group (a new one for
// the first), held until the whole job can start.
pid_t fork_program(const start_options& options, int terminal, pid_t job, int go[2]) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, job);
        prepare_inheritance(options);
        close(go[1]);
        char byte;
        if (read(go[0], &byte, 1) != 0) {  // all of them start at once, at the end of go
            _exit(122);
        }
        exec_program(options, terminal);
    }
    setpgid(pid, job);
    return pid;
}

// The foreground goes back and forth between the job and the shell, which
// on each of its turns types a line for itself and reads it; the job holds
// the terminal a while between the shell's turns.
void play_ping_pong(int terminal, pid_t job, int keyboard) {
    for (int turn = 0; turn < ping_pong_turns; ++turn) {
        tcsetpgrp(terminal, getpgrp());
        if (write(keyboard, "k\r", 2) != 2) {
            _exit(124);
        }
        // The line reaches the terminal's input a moment after it is typed.
        int typed = 0;
        while (ioctl(terminal, FIONREAD, &typed) == 0 && typed < 2) {
        }
        tcflush(terminal, TCIFLUSH);
        tcsetpgrp(terminal, job);
        usleep(300);
    }
}

// Runs the programs as one job, a process group of their own, as a shell
// runs a pipeline, and reports what becomes of them. Commands on the command
// pipe: 'F' is the shell's fg for a stopped job, 'G' the same for a running
// one, 'B' its bg, 'M' takes the terminal for the shell while the job runs
// on, 'T' does so and at once types a line for the shell, 'L' does so as a
// pager does, saving the settings and setting its own, and 'E' restores
// them and hands the terminal back, 'D' gives the job
// the terminal and takes it back at once, 'P' plays ping-pong with the
// terminal and says 'R' when done, 'W' says 'R' once the shell has reported
// every change of its job's state until then, 'Q' ends the shell. Like an interactive
// shell it ignores the terminal's job control signals itself, takes the
// terminal back when the job stops, and on a hang-up passes SIGHUP and
// SIGCONT on to its job. An orphaned job is started by a child of the shell
// that leaves at once, so the test, not the shell, is its parent.
[[noreturn]] void stand_in_shell(const char* slave_name, const start_options& options, int events,
                                 int commands, int keyboard) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // it goes with the test, whatever becomes of the test
    setsid();
    const int terminal = open(slave_name, O_RDWR);  // becomes the controlling terminal
    int go[2];
    if (terminal < 0 || pipe(go) != 0) {
        _exit(121);
    }
    for (const int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        signal(signal_number, SIG_IGN);
    }
    pid_t job = 0;
    if (options.orphaned) {
        const pid_t parent = fork();
        if (parent == 0) {
            setpgid(0, 0);
            write_event(events, 'P', fork_program(options, terminal, getpid(), go), 0);
            _exit(0);
        }
        job = parent;
        waitpid(parent, nullptr, 0);
    } else {
        for (int i = 0; i < options.instances; ++i) {
            const pid_t pid = fork_program(options, terminal, job, go);
            if (job == 0) {
                job = pid;
            }
            write_event(events, 'P', pid, 0);
        }
    }
    if (options.as == started_as::foreground_job) {
        tcsetpgrp(terminal, job);
    }
    // The programs' own descriptors: whoever reads them waits for the programs only.
    for (const int fd : {options.standard_input, options.standard_output, options.standard_error}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    signal(SIGHUP, on_shell_hang_up);
    close(go[1]);
    termios lent{};  // the settings a pager saved
    int running = options.orphaned ? -1 : options.instances;
    for (;;) {
        pollfd fd{commands, POLLIN, 0};
        char command = 0;
        bool report_when_swept = false;
        if (poll(&fd, 1, 1) > 0 && read(commands, &command, 1) == 1) {
            report_when_swept = command == 'W';
            if (command == 'F' || command == 'G') {
                tcsetpgrp(terminal, job);
            }
            if (command == 'F' || command == 'B') {
                kill(-job, SIGCONT);
            } else if (command == 'D') {
                tcsetpgrp(terminal, job);
                tcsetpgrp(terminal, getpgrp());
            } else if (command == 'P') {
                play_ping_pong(terminal, job, keyboard);
                write_event(events, 'R', job, 0);
            } else if (command == 'M' || command == 'T') {
                tcsetpgrp(terminal, getpgrp());
                if (command == 'T' && write(keyboard, "ls\r", 3) != 3) {
                    _exit(123);
                }
            } else if (command == 'L') {
                tcsetpgrp(terminal, getpgrp());
                tcgetattr(terminal, &lent);
                termios pagers = lent;
                pagers.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
                pagers.c_iflag &= ~static_cast<tcflag_t>(IXON);
                tcsetattr(terminal, TCSANOW, &pagers);
            } else if (command == 'E') {
                tcsetattr(terminal, TCSANOW, &lent);
                tcsetpgrp(terminal, job);
            } else if (command == 'Q') {
                _exit(0);
            }
        }
        if (shell_hung_up != 0) {
            shell_hung_up = 0;
            kill(-job, SIGHUP);
            kill(-job, SIGCONT);
        }
        int status = 0;
        pid_t changed;
        while ((changed = waitpid(-job, &status, WUNTRACED | WCONTINUED | WNOHANG)) > 0) {
            if (WIFSTOPPED(status)) {
                tcsetpgrp(terminal, getpgrp());
                write_event(events, 'S', changed, WSTOPSIG(status));
            } else if (WIFCONTINUED(status)) {
                write_event(events, 'C', changed, 0);
            } else {
                write_event(events, 'X', changed, status);
                if (--running == 0) {
                    _exit(0);
                }
            }
        }
        if (report_when_swept) {
            write_event(events, 'R', job, 0);
        }
    }
}

bool until(milliseconds limit, bool (*done)(terminal_session&), terminal_session& session) {
    const auto deadline = clock_type::now() + limit;
    for (;;) {
        if (done(session)) {
            return true;
        }
        if (clock_type::now() >= deadline) {
            return false;
        }
        usleep(1000);
    }
}

void read_available(terminal_session& session, int timeout_ms) {
    pollfd fd{session.master, POLLIN, 0};
    while (poll(&fd, 1, timeout_ms) > 0 && (fd.revents & POLLIN) != 0) {
        char buffer[4096];
        const ssize_t n = read(session.master, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        session.shown.append(buffer, static_cast<size_t>(n));
        timeout_ms = 0;
    }
}

// The stand-in shell's next event, recorded in the session; false on time-out.
bool next_shell_event(terminal_session& session, clock_type::time_point deadline,
                      shell_event& seen) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock_type::now());
    pollfd fd{session.shell_events, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0 ||
        read(session.shell_events, &seen, sizeof seen) != sizeof seen) {
        return false;
    }
    if (seen.kind == 'S' || seen.kind == 'C') {
        session.stopped_by = seen.kind == 'S' ? seen.value : 0;
        session.stops += seen.kind == 'S' ? 1 : 0;
        session.continues += seen.kind == 'C' ? 1 : 0;
    }
    if (seen.kind == 'P') {
        session.programs.push_back(seen.pid);
        session.wait_statuses.push_back(-1);
    } else if (seen.kind == 'X') {
        const auto at = std::find(session.programs.begin(), session.programs.end(), seen.pid);
        session.wait_statuses.at(static_cast<size_t>(at - session.programs.begin())) = seen.value;
        if (std::count(session.wait_statuses.begin(), session.wait_statuses.end(), -1) == 0) {
            session.ended = true;
            session.wait_status = session.wait_statuses.front();
        }
    }
    return true;
}

}  // namespace

std::vector<char*> launched(const char* program, const char* argument) {
    std::vector<char*> argv;
    for (const char* const* word = program_launcher; *word != nullptr; ++word) {
        argv.push_back(const_cast<char*>(*word));
    }
    argv.push_back(const_cast<char*>(program));
    if (argument != nullptr) {
        argv.push_back(const_cast<char*>(argument));
    }
    argv.push_back(nullptr);
    return argv;
}

terminal_session start_on_terminal(const start_options& options) {
    // A command to a stand-in shell that has already ended must fail the
    // test, not kill it.
    signal(SIGPIPE, SIG_IGN);
    takes_in_orphans();
    terminal_session session;
    char slave_name[256];
    if (openpty(&session.master, &session.slave, slave_name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return session;
    }
    fcntl(session.master, F_SETFD, FD_CLOEXEC);
    fcntl(session.slave, F_SETFD, FD_CLOEXEC);
    if (options.cleared != 0 || options.tostop) {
        termios settings = settings_of(session);
        settings.c_lflag &= ~options.cleared;
        settings.c_lflag |= options.tostop ? TOSTOP : 0;
        set_settings(session, settings);
    }
    tcgetattr(session.slave, &session.before);
    type(session, options.typed_ahead);

    if (options.as == started_as::session_leader) {
        EXPECT_EQ(options.instances, 1) << "one program per session";
        session.program = fork();
        if (session.program == 0) {
            prepare_inheritance(options);
            setsid();
            const int terminal = open(slave_name, O_RDWR);  // becomes the controlling terminal
            if (terminal < 0) {
                _exit(126);
            }
            exec_program(options, terminal);
        }
        session.programs.push_back(session.program);
        session.wait_statuses.push_back(-1);
        session.reaped_here = true;
        return session;
    }

    int events[2];
    int commands[2];
    if (pipe2(events, O_CLOEXEC) != 0 || pipe2(commands, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return session;
    }
    session.shell = fork();
    if (session.shell == 0) {
        // The test's own: closing the other end hangs the terminal up.
        if (!options.shell_types) {
            close(session.master);
        }
        close(session.slave);
        stand_in_shell(slave_name, options, events[1], commands[0], session.master);
    }
    close(events[1]);
    close(commands[0]);
    session.shell_events = events[0];
    session.shell_commands = commands[1];
    const auto deadline = clock_type::now() + milliseconds(5000);
    shell_event seen{};
    while (session.programs.size() < static_cast<size_t>(options.instances) &&
           next_shell_event(session, deadline, seen)) {
    }
    if (!session.programs.empty()) {
        session.program = session.programs.front();
    }
    session.reaped_here = options.orphaned;
    return session;
}

bool takes_in_orphans() {
    static const bool taken_in = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    return taken_in;
}

void close_session(terminal_session& session) {
    if (!session.ended) {
        for (size_t i = 0; i < session.programs.size(); ++i) {
            if (session.wait_statuses[i] == -1) {
                kill(session.programs[i], SIGKILL);
            }
        }
        if (session.reaped_here && session.program > 0) {
            waitpid(session.program, nullptr, 0);
        }
    }
    if (session.shell > 0) {
        // An orphaned job's shell has no child of its own: it stays until told to go.
        if (session.reaped_here && write(session.shell_commands, "Q", 1) != 1) {
            ADD_FAILURE() << "the stand-in shell has gone";
        }
        waitpid(session.shell, nullptr, 0);
    }
    for (int fd : {session.master, session.slave, session.shell_events, session.shell_commands}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    session = terminal_session{};
}

void type(terminal_session& session, const std::string& keys) {
    if (!keys.empty()) {
        EXPECT_EQ(write(session.master, keys.data(), keys.size()),
                  static_cast<ssize_t>(keys.size()));
    }
}

bool shown_within(terminal_session& session, const std::string& text, milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    while (session.shown.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0) {
            return false;
        }
        read_available(session, static_cast<int>(left.count()));
    }
    return true;
}

std::string shown_next(terminal_session& session, milliseconds limit) {
    const size_t before = session.shown.size();
    read_available(session, static_cast<int>(limit.count()));
    return session.shown.substr(before);
}

bool waiting_within(terminal_session& session, milliseconds limit) {
    return until(
        limit,
        [](terminal_session& s) {
            termios now{};
            return tcgetattr(s.slave, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0;
        },
        session);
}

bool shell_saw(terminal_session& session, char event, int* value, milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    shell_event seen{};
    while (next_shell_event(session, deadline, seen)) {
        if (seen.kind == event) {
            *value = seen.value;
            return true;
        }
    }
    return false;
}

bool catch_up_with_shell(terminal_session& session, milliseconds limit) {
    int value = 0;
    return write(session.shell_commands, "W", 1) == 1 && shell_saw(session, 'R', &value, limit);
}

bool stopped_or_ended_within(terminal_session& session, milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    shell_event seen{};
    while (!session.ended && session.stopped_by == 0 && next_shell_event(session, deadline, seen)) {
    }
    return session.ended || session.stopped_by != 0;
}

bool still_running(terminal_session& session) {
    return !ended_within(session, milliseconds(0));
}

bool ended_within(terminal_session& session, milliseconds limit) {
    if (session.ended) {
        return true;
    }
    if (!session.reaped_here) {
        const auto deadline = clock_type::now() + limit;
        shell_event seen{};
        while (!session.ended && next_shell_event(session, deadline, seen)) {
        }
        return session.ended;
    }
    session.ended = until(
        limit,
        [](terminal_session& s) {
            return waitpid(s.program, &s.wait_status, WNOHANG) == s.program;
        },
        session);
    if (session.ended) {
        session.wait_statuses.front() = session.wait_status;
    }
    return session.ended;
}

void bring_to_foreground(terminal_session& session) {
    EXPECT_EQ(write(session.shell_commands, "F", 1), 1);
}

void give_terminal(terminal_session& session) {
    EXPECT_EQ(write(session.shell_commands, "G", 1), 1);
}

void take_terminal(terminal_session& session) {
    EXPECT_EQ(write(session.shell_commands, "M", 1), 1);
}

void take_terminal_and_type(terminal_session& session) {
    EXPECT_EQ(write(session.shell_commands, "T", 1), 1);
}

void continue_in_background(terminal_session& session) {
    EXPECT_EQ(write(session.shell_commands, "B", 1), 1);
}

void lend_to_a_pager(terminal_session& session) {
    EXPECT_EQ(write(session.shell_commands, "L", 1), 1);
}

void end_the_pager(terminal_session& session) {
    EXPECT_EQ(write(session.shell_commands, "E", 1), 1);
}

void flick_terminal(terminal_session& session) {
    EXPECT_EQ(write(session.shell_commands, "D", 1), 1);
}

bool ping_pong(terminal_session& session, milliseconds limit) {
    int value = 0;
    return write(session.shell_commands, "P", 1) == 1 && shell_saw(session, 'R', &value, limit);
}

void shell_leaves(terminal_session& session) {
    EXPECT_EQ(write(session.shell_commands, "Q", 1), 1);
    EXPECT_EQ(waitpid(session.shell, nullptr, 0), session.shell);
    session.shell = -1;
    session.reaped_here = true;  // the program is the test's now
}

bool is_stopped(const terminal_session& session) {
    std::ifstream stat("/proc/" + std::to_string(session.program) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'T';
}

bool blocks(const terminal_session& session, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(session.program) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (signal_number - 1)) & 1U) != 0;
        }
    }
    return false;
}

bool hold_still(const terminal_session& session) {
    if (ptrace(PTRACE_SEIZE, session.program, nullptr, nullptr) != 0) {
        return false;
    }
    int status = 0;
    EXPECT_EQ(ptrace(PTRACE_INTERRUPT, session.program, nullptr, nullptr), 0);
    EXPECT_EQ(waitpid(session.program, &status, __WALL), session.program);
    EXPECT_TRUE(WIFSTOPPED(status) && status >> 16 == PTRACE_EVENT_STOP);
    return true;
}

void let_go(const terminal_session& session) {
    EXPECT_EQ(ptrace(PTRACE_DETACH, session.program, nullptr, nullptr), 0);
}

pid_t foreground_group(const terminal_session& session) {
    return tcgetpgrp(session.master);
}

termios settings_of(const terminal_session& session) {
    termios settings{};
    EXPECT_EQ(tcgetattr(session.slave, &settings), 0) << std::strerror(errno);
    return settings;
}

void set_settings(terminal_session& session, const termios& settings) {
    EXPECT_EQ(tcsetattr(session.slave, TCSANOW, &settings), 0) << std::strerror(errno);
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string pending_input(terminal_session& session) {
    termios settings = settings_of(session);
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    tcsetattr(session.slave, TCSANOW, &settings);
    std::string input;
    char buffer[256];
    ssize_t n;
    while ((n = read(session.slave, buffer, sizeof buffer)) > 0) {
        input.append(buffer, static_cast<size_t>(n));
    }
    return input;
}
