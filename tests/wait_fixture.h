// SPDX-License-Identifier: MIT
// The program started on a pseudo-terminal and brought into its wait, with
// the checks the terminal tests share.
#ifndef WAIT_FIXTURE_H
#define WAIT_FIXTURE_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "terminal_session.h"

inline const milliseconds patience(10000);
inline const milliseconds a_while(300);

inline const char* const last_report_line = "&WCHAR StorageManagerName      :";

inline const char* const without_orphans =
    "the test cannot take in orphaned programs here (PR_SET_CHILD_SUBREAPER)";

inline int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Everything that comes from the descriptor until its end; closes it.
inline std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

inline std::string describe(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return "exit status " + std::to_string(WEXITSTATUS(wait_status));
    }
    if (WIFSIGNALED(wait_status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(wait_status)) +
               (WCOREDUMP(wait_status) ? " (core dumped)" : "");
    }
    if (WIFSTOPPED(wait_status)) {
        return std::string("stopped by ") + strsignal(WSTOPSIG(wait_status));
    }
    return "wait status " + std::to_string(wait_status);
}

// The settings a shell's line editor puts the terminal in at its prompt.
inline termios line_editor_settings(termios settings) {
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

// Whether the terminal leaves the wait's mode, ICANON or ECHO set, at any
// moment within the limit.
inline bool leaves_the_mode_within(const terminal_session& session, milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        termios now{};
        if (tcgetattr(session.slave, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) != 0) {
            return true;
        }
    }
    return false;
}

// Whether the job's stop is the terminal's stop of a reader in the
// background, by SIGTTOU or SIGTTIN, with the shell holding the terminal.
inline bool stopped_as_a_reader(const terminal_session& session) {
    return (session.stopped_by == SIGTTOU || session.stopped_by == SIGTTIN) &&
           foreground_group(session) == session.shell;
}

// Until the job waits in its mode in the foreground; a job the terminal
// stops meanwhile as a reader, or as a writer whose write it refused, is
// brought back as fg does, whoever holds the terminal by then. False on
// time-out.
inline bool waiting_in_the_foreground_within(terminal_session& session, milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (foreground_group(session) != session.program ||
           !waiting_within(session, milliseconds(0))) {
        if (!catch_up_with_shell(session, limit) || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (is_stopped(session) &&
            (session.stopped_by == SIGTTOU || session.stopped_by == SIGTTIN)) {
            bring_to_foreground(session);
        }
        usleep(1000);
    }
    return true;
}

class WaitFixture : public ::testing::Test {
protected:
    // No core files from the signals the tests send, for the program and for
    // the processes it is compared with.
    static void SetUpTestSuite() {
        rlimit limit{};
        getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &limit);
    }

    // Starts the program and lets it write its report and, in the
    // foreground, enter the wait.
    void start(const start_options& options = {}) {
        session = start_on_terminal(options);
        ASSERT_GT(session.program, 0);
        // Every program's report, to the end of its last line. The terminal
        // shows each line feed as a carriage return and a line feed.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        if (options.standard_output >= 0) {
            ASSERT_TRUE(waiting_within(session, patience))
                << "the terminal never entered the wait's mode";
            return;
        }
        const auto complete = [&] {
            const size_t last = session.shown.rfind(last_report_line);
            return occurrences(session.shown, last_report_line) >= options.instances &&
                   session.shown.find("\r\n", last) != std::string::npos;
        };
        while (!complete()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << session.shown;
            shown_next(session, milliseconds(100));
        }
        if (options.as != started_as::background_job) {
            ASSERT_TRUE(waiting_within(session, patience))
                << "the terminal never entered the wait's mode";
        }
    }

    // The stand-in shell takes the terminal while the job runs on; returns
    // once it holds it.
    void take_it_away() {
        take_terminal(session);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (foreground_group(session) == session.program) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the shell did not take it";
            usleep(1000);
        }
    }

    void hang_up() {
        close(session.master);  // the terminal hangs up
        session.master = -1;
    }

    void expect_exit_zero() {
        ASSERT_TRUE(ended_within(session, patience)) << "the program is still waiting";
        for (const int status : session.wait_statuses) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
        }
    }

    void expect_killed_by(int signal_number) {
        ASSERT_TRUE(ended_within(session, patience)) << "the program is still running";
        EXPECT_TRUE(WIFSIGNALED(session.wait_status) &&
                    WTERMSIG(session.wait_status) == signal_number)
            << describe(session.wait_status) << ", not killed by " << strsignal(signal_number);
    }

    void expect_terminal_as_found() {
        EXPECT_TRUE(same_settings(settings_of(session), session.before))
            << "the terminal's settings are not those it had before the program ran";
    }

    void TearDown() override { close_session(session); }

    terminal_session session;
};

#endif
