// SPDX-License-Identifier: MIT
// The wait at the console keyboard, with a pseudo-terminal as the program's
// controlling terminal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "wait_fixture.h"

namespace {

class KeystrokeWait : public WaitFixture {};

TEST_F(KeystrokeWait, HoldsUntilAKeyThenEndsLeavingTheKeyUnreadAndUnechoed) {
    start();
    EXPECT_EQ(shown_next(session, a_while), "") << "nothing more is shown while waiting";
    EXPECT_TRUE(still_running(session)) << "the wait ended with no key";

    type(session, "q");
    expect_exit_zero();
    EXPECT_EQ(shown_next(session, milliseconds(100)), "") << "the key was echoed";
    expect_terminal_as_found();
    EXPECT_EQ(pending_input(session), "q") << "the key was taken from the terminal";
}

TEST_F(KeystrokeWait, EveryKindOfKeyEndsIt) {
    struct key {
        const char* name;
        const char* typed;    // what the terminal sends for the key
        const char* pending;  // what is then in its input
    };
    const key keys[] = {
        {"letter", "x", "x"},
        {"digit", "7", "7"},
        {"Space", " ", " "},
        {"Enter", "\r", "\n"},
        {"Escape", "\x1b", "\x1b"},
        {"Tab", "\t", "\t"},
        {"Backspace", "\x7f", "\x7f"},
        {"F1", "\x1bOP", "\x1bOP"},
        {"F5", "\x1b[15~", "\x1b[15~"},
        {"F12", "\x1b[24~", "\x1b[24~"},
        {"Up", "\x1b[A", "\x1b[A"},
        {"Home", "\x1b[H", "\x1b[H"},
        {"Delete", "\x1b[3~", "\x1b[3~"},
        {"Page Down", "\x1b[6~", "\x1b[6~"},
    };
    for (const key& k : keys) {
        SCOPED_TRACE(k.name);
        start();
        type(session, k.typed);
        expect_exit_zero();
        expect_terminal_as_found();
        EXPECT_EQ(pending_input(session), k.pending);
        close_session(session);
    }
}

TEST_F(KeystrokeWait, AKeyTypedAheadEndsItAtOnce) {
    start_options options;
    options.typed_ahead = "k";
    session = start_on_terminal(options);
    ASSERT_GT(session.program, 0);
    expect_exit_zero();
    EXPECT_TRUE(shown_within(session, last_report_line, patience)) << session.shown;
    expect_terminal_as_found();
    EXPECT_EQ(pending_input(session), "k");
}

TEST_F(KeystrokeWait, WatchesTheTerminalNotStandardInput) {
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    const std::string content = "piped line\nand more\n";
    ASSERT_EQ(write(input[1], content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    close(input[1]);

    start_options options;
    options.standard_input = input[0];
    start(options);
    EXPECT_EQ(shown_next(session, a_while), "");
    EXPECT_TRUE(still_running(session)) << "input on standard input ended the wait";
    type(session, "y");
    expect_exit_zero();

    EXPECT_EQ(read_to_end(input[0]), content) << "standard input was read";
}

// The report on a terminal the program waits at.
class ReportOnATerminal : public WaitFixture {};

// With standard output to a pipe the report is written in full before the
// wait: whoever reads the pipe has it while the program still waits.
TEST_F(ReportOnATerminal, IsCompleteInAPipeBeforeTheWaitBegins) {
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
    start_options options;
    options.standard_output = report[1];
    start(options);
    close(report[1]);
    const std::string text = read_to_end(report[0]);
    EXPECT_EQ(occurrences(text, "\n"), 16) << text;
    EXPECT_NE(text.find(last_report_line), std::string::npos) << text;
    EXPECT_TRUE(still_running(session)) << "the wait ended with no key";
    type(session, "r");
    expect_exit_zero();
}

// A terminal that refuses every write (tostop, to a job in the background
// that no shell can bring back) takes the report line by line, each write
// failing on its own, and leaves nothing for the last flush to fail on.
TEST_F(ReportOnATerminal, ThatRefusesEveryLineEndsWithStatusOneAndSaysWhy) {
    if (!takes_in_orphans()) {
        GTEST_SKIP() << without_orphans;
    }
    int error[2];
    ASSERT_EQ(pipe2(error, O_CLOEXEC), 0);
    start_options options;
    options.as = started_as::background_job;
    options.orphaned = true;
    options.tostop = true;
    options.standard_error = error[1];
    session = start_on_terminal(options);
    close(error[1]);
    ASSERT_TRUE(ended_within(session, patience)) << "the program is still running";
    const std::string said = read_to_end(error[0]);
    EXPECT_TRUE(WIFEXITED(session.wait_status) && WEXITSTATUS(session.wait_status) == 1)
        << describe(session.wait_status);
    EXPECT_EQ(
        said,
        std::string("disk-perf-layout: cannot write the report: ") + std::strerror(EIO) + "\n");
    EXPECT_EQ(session.shown, "");
}

// A hang-up leaves no key to wait for, whether the program leads the session
// or runs as a job of a shell, in the foreground or in the background:
// ignoring SIGHUP, it ends.
TEST_F(KeystrokeWait, AHangUpEndsItWhenTheHangUpSignalIsIgnored) {
    struct hang_up_case {
        const char* name;
        started_as as;
    };
    const hang_up_case cases[] = {
        {"the session's leader", started_as::session_leader},
        {"a foreground job", started_as::foreground_job},
        {"a background job", started_as::background_job},
    };
    for (const hang_up_case& c : cases) {
        SCOPED_TRACE(c.name);
        start_options options;
        options.as = c.as;
        options.ignored_signals = {SIGHUP};
        if (c.as == started_as::background_job) {
            options.ignored_signals.push_back(SIGTTOU);  // so that it waits in the background
        }
        start(options);
        hang_up();
        expect_exit_zero();
        close_session(session);
    }
}

}  // namespace
