// The wait at the console keyboard, with a pseudo-terminal as the program's
// controlling terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "terminal_session.h"

namespace {

using std::chrono::milliseconds;

const milliseconds patience(10000);
const milliseconds a_while(300);

const char* const last_report_line = "&WCHAR StorageManagerName      :";

std::string describe(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return "exit status " + std::to_string(WEXITSTATUS(wait_status));
    }
    if (WIFSIGNALED(wait_status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(wait_status));
    }
    return "wait status " + std::to_string(wait_status);
}

class KeystrokeWait : public ::testing::Test {
protected:
    // Starts the program and lets it write its report and enter the wait.
    void start(const start_options& options = {}) {
        session = start_on_terminal(options);
        ASSERT_GT(session.program, 0);
        // The terminal shows each line feed as a carriage return and a line feed.
        ASSERT_TRUE(shown_within(session, last_report_line, patience)) << session.shown;
        const size_t last = session.shown.find(last_report_line);
        ASSERT_TRUE(shown_within(session, "\r\n", patience));
        ASSERT_NE(session.shown.find("\r\n", last), std::string::npos);
        if (options.as != started_as::background_job) {
            ASSERT_TRUE(waiting_within(session, patience))
                << "the terminal never entered the wait's mode";
        }
    }

    void expect_exit_zero() {
        ASSERT_TRUE(ended_within(session, patience)) << "the program is still waiting";
        EXPECT_TRUE(WIFEXITED(session.wait_status) && WEXITSTATUS(session.wait_status) == 0)
            << describe(session.wait_status);
    }

    void expect_killed_by(int signal_number) {
        ASSERT_TRUE(ended_within(session, patience)) << "the program is still running";
        EXPECT_TRUE(WIFSIGNALED(session.wait_status) &&
                    WTERMSIG(session.wait_status) == signal_number)
            << describe(session.wait_status);
    }

    void expect_terminal_as_found() {
        EXPECT_TRUE(same_settings(settings_of(session), session.before))
            << "the terminal's settings are not those it had before the program ran";
    }

    void TearDown() override { close_session(session); }

    terminal_session session;
};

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

    std::string left;
    char buffer[256];
    ssize_t n;
    while ((n = read(input[0], buffer, sizeof buffer)) > 0) {
        left.append(buffer, static_cast<size_t>(n));
    }
    close(input[0]);
    EXPECT_EQ(left, content) << "standard input was read";
}

TEST_F(KeystrokeWait, EndingSignalsRestoreTheTerminalAndEndTheProcessAsUsual) {
    struct way {
        const char* name;
        const char* key;  // typed at the terminal, or nullptr to send the signal
        int signal_number;
    };
    const way ways[] = {
        {"interrupt key", "\x03", SIGINT},
        {"quit key", "\x1c", SIGQUIT},
        {"SIGTERM", nullptr, SIGTERM},
        {"SIGHUP", nullptr, SIGHUP},
        {"SIGINT from kill", nullptr, SIGINT},
    };
    for (const way& w : ways) {
        SCOPED_TRACE(w.name);
        start();
        if (w.key != nullptr) {
            type(session, w.key);
        } else {
            kill(session.program, w.signal_number);
        }
        expect_killed_by(w.signal_number);
        expect_terminal_as_found();
        close_session(session);
    }
}

TEST_F(KeystrokeWait, SuspendRestoresTheTerminalAndContinueWaitsAgain) {
    start_options options;
    options.as = started_as::foreground_job;
    start(options);

    type(session, "\x1a");  // Ctrl-Z
    int stop_signal = 0;
    ASSERT_TRUE(shell_saw(session, 'S', &stop_signal, patience)) << "the job did not stop";
    EXPECT_EQ(stop_signal, SIGTSTP);
    expect_terminal_as_found();

    kill(session.program, SIGCONT);
    ASSERT_TRUE(waiting_within(session, patience)) << "the wait's mode was not set again";
    EXPECT_FALSE(ended_within(session, a_while)) << "the wait ended on continuing";
    type(session, "z");
    expect_exit_zero();
    expect_terminal_as_found();
    EXPECT_EQ(pending_input(session), "z");
}

TEST_F(KeystrokeWait, InTheBackgroundItStopsUntilBroughtToTheForeground) {
    start_options options;
    options.as = started_as::background_job;
    start(options);

    int stop_signal = 0;
    ASSERT_TRUE(shell_saw(session, 'S', &stop_signal, patience)) << "the job did not stop";
    EXPECT_EQ(stop_signal, SIGTTOU);
    expect_terminal_as_found();

    bring_to_foreground(session);
    ASSERT_TRUE(waiting_within(session, patience));
    EXPECT_FALSE(ended_within(session, a_while));
    type(session, "f");
    expect_exit_zero();
    expect_terminal_as_found();
    EXPECT_EQ(pending_input(session), "f");
}

TEST_F(KeystrokeWait, AHangUpEndsItWhenTheHangUpSignalIsIgnored) {
    start_options options;
    options.ignored_signal = SIGHUP;
    start(options);
    close(session.master);  // the terminal hangs up
    session.master = -1;
    expect_exit_zero();
}

}  // namespace
