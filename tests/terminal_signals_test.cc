// SPDX-License-Identifier: MIT
// Every way out of the wait but a key, the moves of a job-control shell, and
// a terminal shared with other programs: the terminal is left as the program
// found it, or as others have set it since, and the process ends or stops as
// it would without the program's handlers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "program_under_test.h"
#include "wait_fixture.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::microseconds;

// Races are run this many times. Under an emulator or valgrind every start
// costs a hundred times more, and the timing is the emulator's anyway.
const int race_rounds = program_launcher[0] == nullptr ? 100 : 10;

struct named_signal {
    const char* name;
    int number;
};

// Every signal that a process can catch and whose default action ends it.
std::vector<named_signal> ending_signals() {
    std::vector<named_signal> all = {
        {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT}, {"SIGILL", SIGILL},
        {"SIGTRAP", SIGTRAP},     {"SIGABRT", SIGABRT}, {"SIGBUS", SIGBUS},   {"SIGFPE", SIGFPE},
        {"SIGUSR1", SIGUSR1},     {"SIGSEGV", SIGSEGV}, {"SIGUSR2", SIGUSR2}, {"SIGPIPE", SIGPIPE},
        {"SIGALRM", SIGALRM},     {"SIGTERM", SIGTERM}, {"SIGXCPU", SIGXCPU}, {"SIGXFSZ", SIGXFSZ},
        {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGPOLL", SIGPOLL}, {"SIGSYS", SIGSYS},
#ifdef SIGSTKFLT
        {"SIGSTKFLT", SIGSTKFLT},
#endif
#ifdef SIGPWR
        {"SIGPWR", SIGPWR},
#endif
#ifdef SIGEMT
        {"SIGEMT", SIGEMT},
#endif
#ifdef SIGLOST
        {"SIGLOST", SIGLOST},
#endif
    };
    all.push_back({"SIGRTMIN", SIGRTMIN});
    all.push_back({"SIGRTMIN+1", SIGRTMIN + 1});
    all.push_back({"SIGRTMAX", SIGRTMAX});
    return all;
}

// Runs the signal probe the way the program is run, with the argument if
// any, and sends it the signals, 50 ms apart, once it is ready: its wait
// status, or -1 when they do not end it.
int probe_status(const std::string& argument, std::initializer_list<int> signals) {
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        std::vector<char*> argv =
            launched(signal_probe_path, argument.empty() ? nullptr : argument.c_str());
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    pollfd ready{out[0], POLLIN, 0};
    char byte;
    EXPECT_TRUE(poll(&ready, 1, static_cast<int>(patience.count())) == 1 &&
                read(out[0], &byte, 1) == 1)
        << "the signal probe did not start";
    close(out[0]);
    for (const int* signal = signals.begin(); signal != signals.end(); ++signal) {
        if (signal != signals.begin()) {
            usleep(50000);
        }
        kill(child, *signal);
    }
    int status = 0;
    const auto deadline = clock_type::now() + std::chrono::seconds(5);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (clock_type::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return -1;
        }
        usleep(1000);
    }
    return status;
}

// Whether a handler's mask holds where the tests run the program. It does
// not under qemu-user 7.2 for RISC-V, which lets a masked signal cut into a
// handler: there the races between two signals cannot be tested.
bool handler_masks_hold() {
    static const int status = probe_status("mask", {SIGINT, SIGTERM});
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void spin_for(microseconds pause) {
    const auto until = clock_type::now() + pause;
    while (clock_type::now() < until) {
    }
}

termios line_editor_of(const terminal_session& session) {
    return line_editor_settings(session.before);
}

// One change, made with stty, to what the terminal has now: the output
// modes, a control character.
termios without_output_processing(const terminal_session& session) {
    termios settings = settings_of(session);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    return settings;
}

termios with_erase_on_ctrl_h(const terminal_session& session) {
    termios settings = settings_of(session);
    settings.c_cc[VERASE] = '\b';
    return settings;
}

// What went wrong in a run that should end by the signal with the terminal
// as found; empty when nothing did.
std::string wrong_ending(terminal_session& session, int signal_number, milliseconds limit) {
    if (!ended_within(session, limit)) {
        return session.stopped_by != 0 ? std::string("stopped by ") + strsignal(session.stopped_by)
                                       : "still running";
    }
    std::string wrong;
    if (!WIFSIGNALED(session.wait_status) || WTERMSIG(session.wait_status) != signal_number) {
        wrong = describe(session.wait_status);
    }
    if (!same_settings(settings_of(session), session.before)) {
        wrong += std::string(wrong.empty() ? "" : ", ") + "the terminal not as found";
    }
    return wrong;
}

// The runs of a race that went wrong, and how the first of them did.
struct tally {
    int failed = 0;
    std::string first;

    void add(const std::string& wrong) {
        if (!wrong.empty() && failed++ == 0) {
            first = wrong;
        }
    }
};

// The terminal as the program finds it: which of the wait's modes are clear
// already, by the user's choice or another program's.
struct start_state {
    const char* name;
    tcflag_t cleared;
};
const start_state start_states[] = {
    {"both modes set", 0},
    {"both modes clear", ICANON | ECHO},
    {"only ICANON set", ECHO},
    {"only ECHO set", ICANON},
};

class WaysOut : public WaitFixture {};

// Whether an emulator runs a program's handler for every such signal that
// kill sends. qemu-user keeps the host's SIGSEGV for its own faults, and may
// take one that kill sends for one of its own and end the program without
// running its handler: 7.2 for SPARC now and then (2 of 30 runs of the
// program itself), 10.0 for 64-bit ARM every time (10 of 10), while SIGTERM,
// SIGUSR1 and SIGBUS come through. No program's handler can count on it
// there.
bool emulator_runs_the_handler_of(int signal_number) {
    return program_launcher[0] == nullptr || signal_number != SIGSEGV;
}

// The program's parent sees the wait status it would see if the program had
// no handler. An emulator may fail to hand a signal to a program's handler
// (qemu-user 7.2 the highest real-time ones, and SIGILL and SIGFPE that come
// while blocked, as a probe shows; and the case above): there, what no
// program's handler can see is not tested.
TEST_F(WaysOut, EveryEndingSignalRestoresTheTerminalAndEndsItAsWithoutAHandler) {
    for (const named_signal& s : ending_signals()) {
        SCOPED_TRACE(s.name);
        const int without_handler = probe_status("", {s.number});
        const int caught = probe_status(std::to_string(s.number), {s.number});
        if (without_handler == -1 || !WIFEXITED(caught) || WEXITSTATUS(caught) != 0 ||
            !emulator_runs_the_handler_of(s.number)) {
            std::printf("%s does not reach a program's handler here: not tested\n", s.name);
            continue;
        }
        start();
        kill(session.program, s.number);
        ASSERT_TRUE(ended_within(session, patience)) << "the program is still running";
        EXPECT_EQ(describe(session.wait_status), describe(without_handler));
        expect_terminal_as_found();
        close_session(session);
    }
}

TEST_F(WaysOut, TheTerminalsInterruptAndQuitKeysRestoreItAndEndItByTheirSignals) {
    const named_signal keys[] = {{"\x03", SIGINT}, {"\x1c", SIGQUIT}};
    for (const named_signal& k : keys) {
        SCOPED_TRACE(strsignal(k.number));
        start();
        type(session, k.name);
        expect_killed_by(k.number);
        expect_terminal_as_found();
        close_session(session);
    }
}

// A window resized, urgent data on a socket, a child's end: signals whose
// default action is to do nothing are no way out of the wait.
TEST_F(WaysOut, SignalsThatDoNothingByDefaultLeaveTheWaitAsItIs) {
    const named_signal ways[] = {
        {"a window resized", 0},  // the terminal itself sends SIGWINCH
        {"SIGWINCH", SIGWINCH},
        {"SIGURG", SIGURG},
        {"SIGCHLD", SIGCHLD},
    };
    for (const named_signal& w : ways) {
        SCOPED_TRACE(w.name);
        start();
        if (w.number == 0) {
            const winsize size{40, 100, 0, 0};
            ASSERT_EQ(ioctl(session.master, TIOCSWINSZ, &size), 0);
        } else {
            kill(session.program, w.number);
        }
        EXPECT_FALSE(ended_within(session, a_while)) << "the wait ended";
        EXPECT_TRUE(waiting_within(session, milliseconds(0))) << "the wait's mode is gone";
        type(session, "k");
        expect_exit_zero();
        expect_terminal_as_found();
        EXPECT_EQ(pending_input(session), "k");
        close_session(session);
    }
}

TEST_F(WaysOut, ASoftProcessorTimeLimitEndsTheBusyWaitBySigxcpuWithTheTerminalRestored) {
    start_options options;
    options.cpu_seconds = 1;
    start(options);
    expect_killed_by(SIGXCPU);
    expect_terminal_as_found();
}

// timeout(1) sends its signal to the program and, a microsecond later, to
// the program's whole process group.
TEST_F(WaysOut, TheSameSignalTwiceAtOnceRestoresTheTerminalEveryTime) {
    start_options options;
    options.as = started_as::foreground_job;
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        tally runs;
        for (int round = 0; round < race_rounds && !HasFatalFailure(); ++round) {
            start(options);
            kill(session.program, signal_number);
            kill(-session.program, signal_number);
            runs.add(wrong_ending(session, signal_number, patience));
            close_session(session);
        }
        EXPECT_EQ(runs.failed, 0) << runs.failed << " of " << race_rounds
                                  << " runs; the first: " << runs.first;
    }
}

// The lower-numbered signal is sent first: two signals that come while the
// program is off the processor are both pending when it runs again, and the
// system delivers the lower-numbered first, whatever the program does.
TEST_F(WaysOut, OfTwoEndingSignalsMicrosecondsApartTheFirstEndsItWithTheTerminalRestored) {
    if (!handler_masks_hold()) {
        GTEST_SKIP() << "a handler's mask does not hold here";
    }
    const named_signal pairs[][2] = {
        {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}},
        {{"SIGHUP", SIGHUP}, {"SIGUSR1", SIGUSR1}},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(std::string(pair[0].name) + " then " + pair[1].name);
        tally runs;
        for (int round = 0; round < race_rounds && !HasFatalFailure(); ++round) {
            start();
            kill(session.program, pair[0].number);
            spin_for(microseconds(round % 20));
            kill(session.program, pair[1].number);
            runs.add(wrong_ending(session, pair[0].number, patience));
            close_session(session);
        }
        EXPECT_EQ(runs.failed, 0) << runs.failed << " of " << race_rounds
                                  << " runs; the first: " << runs.first;
    }
}

class JobControl : public WaitFixture {
protected:
    static start_options foreground() {
        start_options options;
        options.as = started_as::foreground_job;
        return options;
    }

    void expect_stopped_by(int signal_number) {
        int stop_signal = 0;
        ASSERT_TRUE(shell_saw(session, 'S', &stop_signal, patience)) << "the job did not stop";
        EXPECT_EQ(stop_signal, signal_number) << strsignal(stop_signal);
    }

    // After fg the wait goes on, and a key ends it as usual, leaving the
    // terminal with these settings.
    void expect_fg_waits_again(const termios& settings_at_the_end) {
        bring_to_foreground(session);
        ASSERT_TRUE(waiting_within(session, patience)) << "the wait's mode was not set again";
        EXPECT_FALSE(ended_within(session, a_while)) << "the wait ended on continuing";
        type(session, "z");
        expect_exit_zero();
        EXPECT_TRUE(same_settings(settings_of(session), settings_at_the_end))
            << "the terminal's settings at the end are not as they should be";
        EXPECT_EQ(pending_input(session), "z");
    }
};

// Twice over, so that the second stop finds the program as the first did.
TEST_F(JobControl, EveryStopSignalRestoresTheTerminalEachTimeAndAfterFgTheWaitGoesOn) {
    const named_signal ways[] = {
        {"\x1a", SIGTSTP},  // the suspend key
        {nullptr, SIGTSTP},
        {nullptr, SIGTTIN},
        {nullptr, SIGTTOU},
    };
    for (const named_signal& w : ways) {
        SCOPED_TRACE(std::string(strsignal(w.number)) + (w.name ? " from the key" : " from kill"));
        start(foreground());
        for (int stop = 1; stop <= 2 && !HasFatalFailure(); ++stop) {
            SCOPED_TRACE("stop " + std::to_string(stop));
            if (w.name != nullptr) {
                type(session, w.name);
            } else {
                // Not in the microseconds after a take's write, which lets
                // SIGTTOU through so that the system can refuse it from the
                // background: one sent by hand then stops the program with
                // its mode on. It waits with SIGTTOU held. Under a launcher,
                // whose mask the system shows in the launcher's own signal
                // numbers, the test lets a while pass instead.
                if (program_launcher[0] != nullptr) {
                    usleep(static_cast<useconds_t>(a_while.count()) * 1000);
                } else {
                    const auto deadline = std::chrono::steady_clock::now() + patience;
                    while (!blocks(session, SIGTTOU)) {
                        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                            << "SIGTTOU is not held";
                        usleep(1000);
                    }
                }
                kill(session.program, w.number);
            }
            expect_stopped_by(w.number);
            expect_terminal_as_found();
            if (stop == 1) {
                bring_to_foreground(session);
                ASSERT_TRUE(waiting_within(session, patience))
                    << "the wait's mode was not set again";
            }
        }
        expect_fg_waits_again(session.before);
        close_session(session);
    }
}

// SIGSTOP cannot be caught: the terminal stays in the wait's mode while the
// job is stopped, unless the shell puts its own settings back, as bash does
// when a job stops. Either way the wait goes on in its mode after fg, also
// where SIGCONT was ignored or blocked at start and no handler can see the
// continue.
TEST_F(JobControl, AfterSigstopAndFgTheWaitGoesOn) {
    struct sigstop_case {
        const char* name;
        bool shell_restores;
        bool continue_ignored;
        bool continue_blocked;
    };
    const sigstop_case cases[] = {
        {"the shell sets nothing", false, false, false},
        {"the shell puts its settings back", true, false, false},
        {"the shell puts its settings back, SIGCONT ignored", true, true, false},
        {"the shell puts its settings back, SIGCONT blocked", true, false, true},
    };
    for (const sigstop_case& c : cases) {
        SCOPED_TRACE(c.name);
        start_options options = foreground();
        if (c.continue_ignored) {
            options.ignored_signals = {SIGCONT};
        }
        if (c.continue_blocked) {
            options.blocked_signals = {SIGCONT};
        }
        start(options);
        kill(session.program, SIGSTOP);
        expect_stopped_by(SIGSTOP);
        if (c.shell_restores) {
            set_settings(session, session.before);
        }
        expect_fg_waits_again(session.before);
        close_session(session);
    }
}

// In the foreground the wait keeps its mode, whatever others set: a mode
// another program sets again, as another copy of the program gives its
// modes back when it ends, is cleared again at the next look, so that one
// key still ends the wait unechoed, and given back at the end.
TEST_F(JobControl, AModeAnotherProgramSetsAgainIsClearedAgainAndGivenBackAtTheEnd) {
    for (const tcflag_t set_again :
         {static_cast<tcflag_t>(ECHO), static_cast<tcflag_t>(ICANON | ECHO)}) {
        SCOPED_TRACE(set_again == ECHO ? "ECHO set again" : "ICANON and ECHO set again");
        start(foreground());
        termios others = settings_of(session);
        others.c_lflag |= set_again;
        set_settings(session, others);
        ASSERT_TRUE(waiting_within(session, patience)) << "the mode was not taken again";
        type(session, "z");
        expect_exit_zero();
        EXPECT_EQ(shown_next(session, milliseconds(100)), "") << "the key was echoed";
        expect_terminal_as_found();
        EXPECT_EQ(pending_input(session), "z");
        close_session(session);
    }
}

// After the suspend key and `bg` the program is a terminal reader in the
// background: the terminal stops it, as it stops any reader there, instead
// of letting it poll on. After fg it waits in its mode again.
TEST_F(JobControl, AfterTheSuspendKeyAndBgTheTerminalStopsItAsAReader) {
    start(foreground());
    type(session, "\x1a");
    expect_stopped_by(SIGTSTP);
    continue_in_background(session);
    expect_stopped_by(SIGTTIN);
    expect_terminal_as_found();
    expect_fg_waits_again(session.before);
}

// The shell's `kill %1` sends the signal and then SIGCONT to the stopped job,
// which is in the background by then.
TEST_F(JobControl, AStoppedJobEndsAtOnceByAnEndingSignalWithoutTouchingTheTerminal) {
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        start(foreground());
        type(session, "\x1a");
        expect_stopped_by(SIGTSTP);
        expect_terminal_as_found();
        const termios shells = line_editor_settings(session.before);
        set_settings(session, shells);
        kill(-session.program, signal_number);
        kill(-session.program, SIGCONT);
        expect_killed_by(signal_number);
        EXPECT_TRUE(same_settings(settings_of(session), shells))
            << "the job changed the terminal from the background";
        close_session(session);
    }
}

// A stop microseconds before or after an ending signal: the process ends by
// the ending signal, with the terminal as found, never in the wait's mode.
// When the stop came first it may stop the process before the ending signal
// comes: then the terminal is as found while it is stopped, and SIGCONT lets
// SIGTERM end it, as it would without handlers.
TEST_F(JobControl, AnEndingSignalRacingAStopEndsItWithTheTerminalRestored) {
    if (!handler_masks_hold()) {
        GTEST_SKIP() << "a handler's mask does not hold here";
    }
    for (const bool stop_first : {false, true}) {
        SCOPED_TRACE(stop_first ? "SIGTSTP, then SIGTERM" : "SIGTERM, then SIGTSTP");
        tally runs;
        for (int round = 0; round < race_rounds && !HasFatalFailure(); ++round) {
            start(foreground());
            kill(session.program, stop_first ? SIGTSTP : SIGTERM);
            spin_for(microseconds(round % 20));
            kill(session.program, stop_first ? SIGTERM : SIGTSTP);
            std::string wrong;
            if (!stopped_or_ended_within(session, patience)) {
                wrong = "neither stopped nor ended";
            } else if (!session.ended && !stop_first) {
                wrong = "stopped, though SIGTERM came first";
            } else if (!session.ended && !same_settings(settings_of(session), session.before)) {
                wrong = "stopped with the terminal not as found";
            } else {
                if (!session.ended) {
                    kill(session.program, SIGCONT);
                }
                wrong = wrong_ending(session, SIGTERM, patience);
            }
            runs.add(wrong);
            close_session(session);
        }
        EXPECT_EQ(runs.failed, 0) << runs.failed << " of " << race_rounds
                                  << " runs; the first: " << runs.first;
    }
}

// `kill -TSTP p; kill -CONT p` from a program, 0 to 40 microseconds apart:
// the continue cancels the stop or ends it, and the continue is never lost.
// When the stop took effect first, the stand-in shell may have taken the
// terminal back before the continue came, as a shell does: that continue is
// a `bg`, and the terminal then stops the job again as a reader, which fg
// ends. The shell has then seen two stops, the second a reader's; a lost
// continue leaves one, by the signal sent. (The continue between the two
// stops, microseconds apart, may escape the shell's waitpid.) Given the
// terminal back, as the shell's fg gives it to a running job, it waits in
// its mode and a key ends it.
TEST_F(JobControl, AStopAndASigcontMicrosecondsApartNeverLeaveItStopped) {
    const milliseconds settle(program_launcher[0] == nullptr ? 20 : 200);
    for (const int stop_signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(strsignal(stop_signal));
        tally runs;
        for (int round = 0; round < race_rounds && !HasFatalFailure(); ++round) {
            start(foreground());
            kill(session.program, stop_signal);
            spin_for(microseconds(round % 41));
            kill(session.program, SIGCONT);
            usleep(static_cast<useconds_t>(settle.count()) * 1000);
            std::string wrong;
            const bool stopped = is_stopped(session);
            const bool answered = catch_up_with_shell(session, patience);
            const bool a_readers_stop = session.stops >= 2 && stopped_as_a_reader(session);
            if (!answered) {
                wrong = "the shell did not answer";
            } else if (stopped && !a_readers_stop) {
                wrong = std::string("left stopped by ") + strsignal(session.stopped_by) +
                        ", after " + std::to_string(session.stops) + " stops and " +
                        std::to_string(session.continues) + " continues seen";
            } else {
                if (stopped) {
                    bring_to_foreground(session);
                } else {
                    give_terminal(session);
                }
                if (!waiting_in_the_foreground_within(session, patience)) {
                    wrong = "not in the wait's mode";
                } else {
                    type(session, "k");
                    if (!ended_within(session, patience)) {
                        wrong = "a key did not end the wait";
                    } else if (!WIFEXITED(session.wait_status) ||
                               WEXITSTATUS(session.wait_status) != 0) {
                        wrong = describe(session.wait_status);
                    } else if (!same_settings(settings_of(session), session.before)) {
                        wrong = "the terminal not as found";
                    }
                }
            }
            runs.add(wrong);
            close_session(session);
        }
        EXPECT_EQ(runs.failed, 0) << runs.failed << " of " << race_rounds
                                  << " runs; the first: " << runs.first;
    }
}

// A signal mask survives exec. What the parent blocked stays blocked, sent or
// not, through a stop and fg, and the stop stops the process as it would
// without handlers. With SIGCONT blocked no handler can see the continue.
TEST_F(JobControl, WhatTheParentBlockedStaysBlockedThroughAStopAndFg) {
    struct blocked_case {
        int blocked;
        bool sent;             // and pending from then on
        const char* stop_key;  // typed, or else the stop signal sent by kill
        int stop_signal;
    };
    const blocked_case cases[] = {
        {SIGTERM, true, "\x1a", SIGTSTP},
        {SIGINT, true, nullptr, SIGTTIN},
        {SIGHUP, true, "\x1a", SIGTSTP},
        {SIGCONT, false, "\x1a", SIGTSTP},
    };
    for (const blocked_case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.blocked)) + " blocked, then " +
                     strsignal(c.stop_signal));
        start_options options = foreground();
        options.blocked_signals = {c.blocked};
        start(options);
        if (c.sent) {
            kill(session.program, c.blocked);
        }
        if (c.stop_key != nullptr) {
            type(session, c.stop_key);
        } else {
            kill(session.program, c.stop_signal);
        }
        expect_stopped_by(c.stop_signal);
        expect_terminal_as_found();
        expect_fg_waits_again(session.before);
        close_session(session);
    }
}

// A terminal reader in the background: the terminal stops it by SIGTTIN,
// as it stops `read -n1` there, also where the writer's signal, SIGTTOU, is
// ignored or blocked, started there or continued there after the suspend
// key.
TEST_F(JobControl, InTheBackgroundItIsStoppedAsAReaderUntilBroughtToTheForeground) {
    struct background_case {
        const char* name;
        int ignored;
        int blocked;
        bool after_suspend_and_bg;
    };
    const background_case cases[] = {
        {"started there", 0, 0, false},
        {"started there, SIGTTOU ignored", SIGTTOU, 0, false},
        {"started there, SIGTTOU blocked", 0, SIGTTOU, false},
        {"Ctrl-Z and bg, SIGTTOU ignored", SIGTTOU, 0, true},
        {"Ctrl-Z and bg, SIGTTOU blocked", 0, SIGTTOU, true},
    };
    for (const background_case& c : cases) {
        SCOPED_TRACE(c.name);
        start_options options;
        options.as =
            c.after_suspend_and_bg ? started_as::foreground_job : started_as::background_job;
        if (c.ignored != 0) {
            options.ignored_signals = {c.ignored};
        }
        if (c.blocked != 0) {
            options.blocked_signals = {c.blocked};
        }
        start(options);
        if (c.after_suspend_and_bg) {
            type(session, "\x1a");
            expect_stopped_by(SIGTSTP);
            continue_in_background(session);
        }
        expect_stopped_by(SIGTTIN);
        expect_terminal_as_found();
        type(session, "ls\r");  // a command for the shell, which reads it
        tcflush(session.slave, TCIFLUSH);
        expect_fg_waits_again(session.before);
        close_session(session);
    }
}

// Where SIGTTIN is ignored the terminal refuses a reader in the background
// with an error instead of stopping it, and no key can reach it there: it
// ends after its report, as it does with no console keyboard.
TEST_F(JobControl, InTheBackgroundWithSigttinIgnoredItEndsAfterItsReport) {
    start_options options;
    options.as = started_as::background_job;
    options.ignored_signals = {SIGTTIN};
    start(options);
    expect_exit_zero();
    expect_terminal_as_found();
}

// Moved to the background while it runs, by another program of the session
// taking the terminal, it waits to be handed it back; an ending signal
// meanwhile ends it and leaves the new owner's settings alone.
TEST_F(JobControl, MovedToTheBackgroundAnEndingSignalEndsItWithoutTouchingTheTerminal) {
    start(foreground());
    take_it_away();
    const termios shells = line_editor_settings(session.before);
    set_settings(session, shells);
    EXPECT_FALSE(ended_within(session, a_while));
    EXPECT_FALSE(is_stopped(session)) << "it stopped instead of waiting to be handed the terminal";
    kill(session.program, SIGTERM);
    expect_killed_by(SIGTERM);
    EXPECT_TRUE(same_settings(settings_of(session), shells))
        << "the job changed the terminal from the background";
}

// stty -ixon erase ^H while the job is stopped: those settings are the
// terminal's from then on, and the program keeps them.
TEST_F(JobControl, SettingsChangedWhileTheJobIsStoppedAreKept) {
    start(foreground());
    type(session, "\x1a");
    expect_stopped_by(SIGTSTP);
    termios changed = settings_of(session);
    changed.c_iflag &= ~static_cast<tcflag_t>(IXON);
    changed.c_cc[VERASE] = '\b';
    set_settings(session, changed);
    expect_fg_waits_again(changed);
}

// A job started in the background by a parent that left at once, as
// `(disk-perf-layout &)` does: no shell can ever bring it to the foreground,
// and the system refuses it the terminal instead of stopping it.
TEST_F(JobControl, InAnOrphanedBackgroundGroupItEndsRightAfterTheReport) {
    if (!takes_in_orphans()) {
        GTEST_SKIP() << without_orphans;
    }
    start_options options;
    options.as = started_as::background_job;
    options.orphaned = true;
    start(options);
    expect_exit_zero();
    expect_terminal_as_found();
}

// A stop signal the parent blocked never comes through, and one it ignored
// is discarded, as without handlers: the job does not stop, and the
// terminal keeps the wait's mode all along, not for a moment given back and
// taken again.
TEST_F(JobControl, AStopSignalTheParentBlockedOrIgnoredNeitherStopsItNorTouchesTheTerminal) {
    for (const bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "SIGTSTP blocked" : "SIGTSTP ignored");
        start_options options = foreground();
        (blocked ? options.blocked_signals : options.ignored_signals) = {SIGTSTP};
        start(options);
        type(session, "\x1a");
        EXPECT_FALSE(leaves_the_mode_within(session, a_while))
            << "the terminal left the wait's mode";
        EXPECT_FALSE(is_stopped(session));
        type(session, "k");
        expect_exit_zero();
        expect_terminal_as_found();
        close_session(session);
    }
}

// The shell, the session's leader, gets the hang-up and passes SIGHUP and
// SIGCONT on to its stopped job, as shells do: continued, the job ends.
TEST_F(JobControl, AHangUpEndsAStoppedJobWhenTheHangUpSignalIsIgnored) {
    start_options options = foreground();
    options.ignored_signals = {SIGHUP};
    start(options);
    type(session, "\x1a");
    expect_stopped_by(SIGTSTP);
    hang_up();
    expect_exit_zero();
}

// The shell's line editor clears both modes at its prompt, and a shell that
// stopped a job leaves its own settings on the terminal: those are then the
// terminal's, whatever the program took at the start. After SIGSTOP, which
// no handler sees, the program still owes what it took, and gives it back
// from the background only if nobody has changed the terminal since.
TEST_F(JobControl, AcrossAStopItGivesBackOnlyWhatItStillOwes) {
    struct stop_case {
        const char* name;
        int stop_signal;
        // What the shell leaves on the terminal while the job is stopped, if anything.
        termios (*shell_sets)(const terminal_session&);
    };
    const stop_case cases[] = {
        {"the suspend key, the line editor, fg", SIGTSTP, line_editor_of},
        {"SIGSTOP, the line editor, kill %1", SIGSTOP, line_editor_of},
        {"SIGSTOP, kill %1", SIGSTOP, nullptr},
        {"SIGSTOP, stty -opost, kill %1", SIGSTOP, without_output_processing},
        {"SIGSTOP, stty erase ^H, kill %1", SIGSTOP, with_erase_on_ctrl_h},
    };
    for (const start_state& from : start_states) {
        for (const stop_case& c : cases) {
            // kill %1 sends SIGTERM and SIGCONT at once: a race of two
            // signals, which cannot be tested where a handler's mask does
            // not hold.
            if (c.stop_signal == SIGSTOP && !handler_masks_hold()) {
                continue;
            }
            SCOPED_TRACE(std::string(from.name) + "; " + c.name);
            start_options options = foreground();
            options.cleared = from.cleared;
            start(options);
            if (c.stop_signal == SIGTSTP) {
                type(session, "\x1a");
            } else {
                kill(session.program, c.stop_signal);
            }
            expect_stopped_by(c.stop_signal);
            // What the shell leaves; when it sets nothing, the program's own
            // mode, which it then still owes.
            const termios shells = c.shell_sets != nullptr ? c.shell_sets(session) : session.before;
            if (c.shell_sets != nullptr) {
                set_settings(session, shells);
            }
            if (c.stop_signal == SIGTSTP) {
                expect_fg_waits_again(shells);
            } else {
                kill(-session.program, SIGTERM);
                kill(-session.program, SIGCONT);
                expect_killed_by(SIGTERM);
                EXPECT_TRUE(same_settings(settings_of(session), shells))
                    << "the terminal is not as the shell left it";
            }
            close_session(session);
        }
    }
}

// SIGSTOP, which no program sees, leaves the wait's mode on the terminal,
// and a shell that sets nothing when its job stops (dash) shows its prompt
// so. Continued in the background, the program gives it back, the settings
// being as it left them, before the terminal stops it as a reader.
TEST_F(JobControl, AfterSigstopAndBgItGivesBackBeforeItIsStoppedAsAReader) {
    start(foreground());
    kill(session.program, SIGSTOP);
    expect_stopped_by(SIGSTOP);
    continue_in_background(session);
    expect_stopped_by(SIGTTIN);
    expect_terminal_as_found();
    expect_fg_waits_again(session.before);
}

class SharedTerminal : public WaitFixture {};

TEST_F(SharedTerminal, SettingsAnotherProgramChangesDuringTheWaitAreKept) {
    start();
    termios changed = settings_of(session);
    changed.c_iflag &= ~static_cast<tcflag_t>(IXON);
    changed.c_cc[VERASE] = '\b';
    set_settings(session, changed);
    type(session, "k");
    expect_exit_zero();
    changed.c_lflag = session.before.c_lflag;
    EXPECT_TRUE(same_settings(settings_of(session), changed))
        << "the settings made during the wait were undone";
}

// It gives back exactly what it cleared: a mode clear already is not the
// program's (another instance's wait, the user's choice), and a mode another
// program sets again during the wait is that program's from then on.
TEST_F(SharedTerminal, ItGivesBackExactlyWhatItClearedAndNothingAnotherSetAgain) {
    for (const start_state& from : start_states) {
        for (const bool echo_set_again : {false, true}) {
            SCOPED_TRACE(std::string(from.name) +
                         (echo_set_again ? "; ECHO set again during the wait" : ""));
            start_options options;
            options.cleared = from.cleared;
            start(options);
            termios expected = session.before;
            if (echo_set_again) {
                termios now = settings_of(session);
                now.c_lflag |= ECHO;
                set_settings(session, now);
                expected.c_lflag |= ECHO;
            }
            type(session, "k");
            expect_exit_zero();
            EXPECT_TRUE(same_settings(settings_of(session), expected))
                << "the terminal's modes at the end are not as they should be";
            close_session(session);
        }
    }
}

// disk-perf-layout | disk-perf-layout > /dev/null, then one key.
TEST_F(SharedTerminal, TwoProgramsOnOneTerminalBothEndOnOneKeyAndLeaveItAsFound) {
    start_options options;
    options.as = started_as::foreground_job;
    options.instances = 2;
    int failed = 0;
    const int rounds = race_rounds / 5;
    for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
        start(options);
        usleep(20000);  // both are in the wait
        type(session, "k");
        bool sound = ended_within(session, patience);
        for (const int status : session.wait_statuses) {
            sound = sound && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        failed += !sound || !same_settings(settings_of(session), session.before);
        close_session(session);
    }
    EXPECT_EQ(failed, 0) << failed << " of " << rounds << " runs";
}

}  // namespace
