// SPDX-License-Identifier: MIT
// The wait at the console keyboard, with a pseudo-terminal as the program's
// controlling terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_under_test.h"
#include "wait_fixture.h"

namespace {

// A file of the program's in /proc, whole.
std::string proc_file(pid_t pid, const char* name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The addresses of the report's lines that have one, in order.
std::vector<std::uint64_t> addresses_in(const std::string& report) {
    std::vector<std::uint64_t> addresses;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 32 && line[0] == '&') {
            addresses.push_back(std::strtoull(line.c_str() + 32, nullptr, 10));
        }
    }
    return addresses;
}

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
class ReportOnATerminal : public WaitFixture {
protected:
    // Starts the program with its standard output to a pipe, and once it
    // waits, takes what the pipe holds then.
    std::string report_by_the_wait() {
        int report[2];
        EXPECT_EQ(pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
        start_options options;
        options.standard_output = report[1];
        start(options);
        close(report[1]);
        return read_to_end(report[0]);
    }
};

// With standard output to a pipe the report is written in full before the
// wait: whoever reads the pipe has it while the program still waits.
TEST_F(ReportOnATerminal, IsCompleteInAPipeBeforeTheWaitBegins) {
    const std::string text = report_by_the_wait();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(occurrences(text, "\n"), 16) << text;
    EXPECT_NE(text.find(last_report_line), std::string::npos) << text;
    EXPECT_TRUE(still_running(session)) << "the wait ended with no key";
    type(session, "r");
    expect_exit_zero();
}

// Each printed address is the member's own, at its full width: the whole
// record lies in one writable mapping of the program's own, its stack (or
// the stack a sanitizer keeps for its locals), where its first and last
// members' addresses place it, 68 bytes apart.
TEST_F(ReportOnATerminal, PrintsAddressesThatLieInTheProgramsOwnStack) {
    if (program_launcher[0] != nullptr) {
        GTEST_SKIP() << "the program's stack is its launcher's here, not its process's";
    }
    const std::vector<std::uint64_t> addresses = addresses_in(report_by_the_wait());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(addresses.size(), 12U);
    std::string holding;
    std::istringstream maps(proc_file(session.program, "maps"));
    for (std::string mapping; std::getline(maps, mapping) && holding.empty();) {
        char* end = nullptr;
        const std::uint64_t low = std::strtoull(mapping.c_str(), &end, 16);
        const std::uint64_t high = std::strtoull(end + 1, &end, 16);
        if (low <= addresses.front() && addresses.front() + 88 <= high && end[2] == 'w') {
            holding = mapping;
        }
    }
    EXPECT_NE(holding, "") << addresses.front() << " is in no writable mapping of the program's";
    EXPECT_EQ(addresses.back(), addresses.front() + 68);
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

// A console keyboard that is there but cannot be opened, here because the
// descriptor limit is reached, is a failure the program says after its
// report, not a run without a keyboard. A full pipe holds the program at its
// report, once it has started and before it opens the keyboard, while the
// limit is lowered.
TEST_F(KeystrokeWait, AConsoleKeyboardThatCannotBeOpenedIsSaidAndTheRunFails) {
    int report[2];
    int error[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(error, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(report[1], F_SETFL, O_NONBLOCK), 0);  // until it is full
    size_t filled = 0;
    for (size_t chunk = 4096; chunk > 0; chunk = chunk > 1 ? chunk / 2 : 0) {
        const std::string filler(chunk, 'x');
        while (write(report[1], filler.data(), chunk) == static_cast<ssize_t>(chunk)) {
            filled += chunk;
        }
    }
    ASSERT_EQ(fcntl(report[1], F_SETFL, 0), 0);  // the program's writes wait
    start_options options;
    options.standard_output = report[1];
    options.standard_error = error[1];
    session = start_on_terminal(options);
    ASSERT_GT(session.program, 0);
    close(report[1]);
    close(error[1]);
    // Waiting in the kernel's write to a pipe, on descriptor 1.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::string number;
        std::string descriptor;
        std::istringstream(proc_file(session.program, "syscall")) >> number >> descriptor;
        if (proc_file(session.program, "wchan").find("pipe_write") != std::string::npos &&
            descriptor == "0x1") {
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the report never waited";
        usleep(1000);
    }
    rlimit limit{};
    ASSERT_EQ(prlimit(session.program, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = 3;
    ASSERT_EQ(prlimit(session.program, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
    const std::string out = read_to_end(report[0]);
    const std::string said = read_to_end(error[0]);
    ASSERT_TRUE(ended_within(session, patience)) << "the program is still running";
    EXPECT_TRUE(WIFEXITED(session.wait_status) && WEXITSTATUS(session.wait_status) == 1)
        << describe(session.wait_status);
    const std::string line = said.substr(0, said.find('\n') + 1);
    EXPECT_EQ(line,
              std::string("disk-perf-layout: cannot open the console keyboard: ") +
                  std::strerror(EMFILE) + "\n");
    // A sanitizer's leak check needs descriptors of its own at exit, and says
    // so in lines of its own ("==pid==...").
    const std::string rest = said.substr(line.size());
    EXPECT_TRUE(rest.empty() || rest.rfind("==", 0) == 0) << rest;
    EXPECT_EQ(occurrences(out.substr(filled), "\n"), 16) << "the report is not whole";
    expect_terminal_as_found();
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
