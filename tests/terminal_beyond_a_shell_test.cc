// SPDX-License-Identifier: MIT
// The program where no job-control shell stands above it, where another
// program of its session takes the terminal without stopping it, and where
// its session's leader leaves the terminal behind: it keeps the terminal as
// a person would expect, and no key typed for someone else ends its wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_under_test.h"
#include "wait_fixture.h"

namespace {

using std::chrono::microseconds;

struct stop_way {
    const char* name;
    const char* key;  // typed, or else the signal sent by kill
    int signal_number;
};
const stop_way stop_ways[] = {
    {"the suspend key", "\x1a", SIGTSTP},
    {"SIGTSTP", nullptr, SIGTSTP},
    {"SIGTTIN", nullptr, SIGTTIN},
    {"SIGTTOU", nullptr, SIGTTOU},
};

// A session's leader on its own terminal, as under `tmux new-session`,
// `script`, `exec` at a prompt or `ssh -t`: its process group has no shell
// above it to continue it, so the system discards the stop signals.
class NoJobControlShell : public WaitFixture {};

TEST_F(NoJobControlShell, AStopSignalChangesNothingAndOneKeyEndsTheWait) {
    for (const stop_way& w : stop_ways) {
        SCOPED_TRACE(w.name);
        start();
        if (w.key != nullptr) {
            type(session, w.key);
        } else {
            kill(session.program, w.signal_number);
        }
        EXPECT_FALSE(ended_within(session, a_while)) << "the wait ended";
        EXPECT_FALSE(is_stopped(session));
        EXPECT_TRUE(waiting_within(session, milliseconds(0))) << "the wait's mode is gone";
        type(session, "q");
        expect_exit_zero();
        EXPECT_EQ(shown_next(session, milliseconds(100)), "") << "the key was echoed";
        expect_terminal_as_found();
        EXPECT_EQ(pending_input(session), "q");
        close_session(session);
    }
}

// The system discards every stop there, so the program has nothing to give
// back for one: the wait's mode never leaves the terminal, not for a moment.
TEST_F(NoJobControlShell, AStopSignalNeverTakesTheModeAwayForAMoment) {
    for (const stop_way& w : stop_ways) {
        SCOPED_TRACE(w.name);
        start();
        bool left_the_mode = false;
        for (int stop = 0; stop < 20 && !left_the_mode; ++stop) {
            if (w.key != nullptr) {
                type(session, w.key);
            } else {
                kill(session.program, w.signal_number);
            }
            left_the_mode = leaves_the_mode_within(session, milliseconds(20));
        }
        EXPECT_FALSE(left_the_mode) << "the terminal left the wait's mode";
        type(session, "q");
        expect_exit_zero();
        expect_terminal_as_found();
        close_session(session);
    }
}

// The command line for `sh -c`: each word quoted.
std::string shell_words(const std::vector<char*>& argv) {
    std::string words;
    for (const char* word : argv) {
        if (word != nullptr) {
            words += std::string(words.empty() ? "'" : " '") + word + "'";
        }
    }
    return words;
}

// What arrives on the pipe within the limit, or until the text is there.
std::string read_from(int fd, milliseconds limit, const char* until = nullptr) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return text;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (until != nullptr && text.find(until) != std::string::npos) {
            return text;
        }
    }
}

// With SIGCONT blocked by its parent a continue shows only as a SIGCONT
// pending, and a stop signal sent after it erases it: the program never
// learns of the stop and continue. Whatever the settings are afterwards, its
// next look takes its mode again, and one key ends the wait.
TEST_F(NoJobControlShell, WithSigcontBlockedAContinueAStopErasedStillLeavesItInItsMode) {
    start_options options;
    options.blocked_signals = {SIGCONT};
    start(options);
    kill(session.program, SIGSTOP);
    set_settings(session, session.before);  // as another program may, meanwhile
    kill(session.program, SIGCONT);
    kill(session.program, SIGTSTP);
    ASSERT_TRUE(waiting_within(session, patience)) << "the wait runs without its mode";
    type(session, "q");
    expect_exit_zero();
    EXPECT_EQ(shown_next(session, milliseconds(100)), "") << "the key was echoed";
    expect_terminal_as_found();
}

// The real thing: util-linux script runs the program on a terminal of its
// own, through `sh -c`, and passes on what is written to its standard input.
TEST_F(NoJobControlShell, UnderScriptTheSuspendKeyChangesNothing) {
    if (access("/usr/bin/script", X_OK) != 0) {
        GTEST_SKIP() << "no /usr/bin/script here (apt-get install bsdutils)";
    }
    int keys[2];
    int shown[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(shown, O_CLOEXEC), 0);
    const std::string command = shell_words(launched(program_path));
    const pid_t script = fork();
    if (script == 0) {
        setsid();  // no terminal of its own: script copies bytes as they come
        dup2(keys[0], 0);
        dup2(shown[1], 1);
        dup2(shown[1], 2);
        setenv("SHELL", "/bin/sh", 1);
        execl("/usr/bin/script", "script", "-qec", command.c_str(), "/dev/null", nullptr);
        _exit(127);
    }
    close(keys[0]);
    close(shown[1]);
    const std::string report = read_from(shown[0], patience, last_report_line);
    EXPECT_NE(report.find(last_report_line), std::string::npos) << report;
    read_from(shown[0], a_while);  // the report's last line end, and into the wait
    EXPECT_EQ(write(keys[1], "\x1a", 1), 1);
    const std::string after_stop = read_from(shown[0], a_while);
    EXPECT_EQ(write(keys[1], "q", 1), 1);
    const std::string after_key = read_from(shown[0], a_while);
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while ((ended = waitpid(script, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(1000);
    }
    if (ended != script) {
        ADD_FAILURE() << "one key did not end the wait after the suspend key";
        kill(script, SIGKILL);
        waitpid(script, &status, 0);
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
    }
    EXPECT_EQ(after_stop, "") << "the suspend key showed something";
    EXPECT_EQ(after_key.find('q'), std::string::npos) << "the key was echoed: " << after_key;
    close(keys[1]);
    close(shown[0]);
}

// Another program of the session hands the terminal's foreground to another
// group with tcsetpgrp, here the stand-in shell to itself, while the program
// waits; later it hands it back, without SIGCONT, as fg does for a job that
// runs.
class MovedForeground : public WaitFixture {
protected:
    // Until the terminal has these settings; false on time-out.
    bool settled_within(const termios& settings, milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!same_settings(settings_of(session), settings)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            usleep(1000);
        }
        return true;
    }
};

// Within a few milliseconds the program notices, and leaves the terminal
// alone: it gives its modes back only if the new owner has set nothing.
TEST_F(MovedForeground, ItLeavesTheTerminalToTheNewOwnerAndTakesItAgainWhenHandedBack) {
    for (const bool owner_sets_its_own : {false, true}) {
        SCOPED_TRACE(owner_sets_its_own ? "the new owner sets its own mode"
                                        : "the new owner sets nothing");
        start_options options;
        options.as = started_as::foreground_job;
        start(options);
        take_it_away();
        termios owners = session.before;
        if (owner_sets_its_own) {
            owners = settings_of(session);
            owners.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
            owners.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
            set_settings(session, owners);
        }
        EXPECT_TRUE(settled_within(owners, a_while))
            << "the terminal is not as its new owner has it";
        type(session, "ls\r");  // a line for the new owner
        EXPECT_FALSE(ended_within(session, a_while)) << "a key for the new owner ended the wait";
        tcflush(session.slave, TCIFLUSH);  // the new owner has read its line

        give_terminal(session);
        ASSERT_TRUE(waiting_within(session, patience))
            << "handed back, it does not wait in its mode";
        EXPECT_FALSE(ended_within(session, a_while));
        type(session, "f");
        expect_exit_zero();
        EXPECT_TRUE(same_settings(settings_of(session), owners))
            << "the terminal's settings at the end are not as they should be";
        EXPECT_EQ(pending_input(session), "f");
        close_session(session);
    }
}

// A new owner sets the terminal up in its own time. Whenever in its first
// tens of milliseconds it does, the program has left the terminal untouched
// until then, and the owner's settings stay. The moment is counted from
// when the test asks for the move, so before it, and the program cannot
// have given anything back within 50 ms of that; a round in which the test
// itself came too late to tell, as on a busy machine, is run again.
TEST_F(MovedForeground, ANewOwnerThatSetsItUpWithinMillisecondsKeepsItsSettings) {
    const microseconds delays[] = {
        microseconds(0), microseconds(200), microseconds(2000), microseconds(20000)};
    for (const microseconds delay : delays) {
        SCOPED_TRACE("the owner's settings " + std::to_string(delay.count()) +
                     " us after the move");
        const int attempts = 10;
        bool judged = false;
        for (int attempt = 0; attempt < attempts && !judged; ++attempt) {
            start_options options;
            options.as = started_as::foreground_job;
            start(options);
            const termios programs = settings_of(session);
            const auto asked = std::chrono::steady_clock::now();
            take_terminal(session);
            while (foreground_group(session) == session.program &&
                   std::chrono::steady_clock::now() < asked + patience) {
            }
            while (std::chrono::steady_clock::now() < asked + delay) {
            }
            const termios found = settings_of(session);
            if (std::chrono::steady_clock::now() - asked >= milliseconds(50)) {
                close_session(session);
                continue;  // too late to tell: the program may have given back by now
            }
            judged = true;
            EXPECT_TRUE(same_settings(found, programs))
                << "the program changed the terminal before its new owner set it up";
            const termios owners = line_editor_settings(session.before);
            set_settings(session, owners);
            usleep(150000);
            EXPECT_TRUE(same_settings(settings_of(session), owners))
                << "the new owner's settings were overwritten";
            give_terminal(session);
            ASSERT_TRUE(waiting_within(session, patience));
            type(session, "f");
            expect_exit_zero();
            EXPECT_TRUE(same_settings(settings_of(session), owners))
                << "the terminal's settings at the end are not as they should be";
        }
        EXPECT_TRUE(judged) << "the test came too late to tell, " << attempts
                            << " times: the machine is too busy";
        close_session(session);
    }
}

// Another program of the session gives the job the foreground and takes it
// back within microseconds, a few times over, then gives it for good: the
// program then holds the foreground, and holds it in its mode, once brought
// back where the system stopped it as a writer in the background.
TEST_F(MovedForeground, GivenAndTakenBackAtOnceThenGivenForGoodItWaitsInItsMode) {
    start_options options;
    options.as = started_as::foreground_job;
    start(options);
    const int rounds = program_launcher[0] == nullptr ? 100 : 10;
    int round = 0;
    for (; round < rounds && !HasFatalFailure(); ++round) {
        take_it_away();
        ASSERT_TRUE(settled_within(session.before, patience))
            << "the terminal was not given back to its new owner";
        for (int flick = 0; flick < 5; ++flick) {
            flick_terminal(session);
        }
        give_terminal(session);
        // A flick microseconds after the program's look finds its write
        // refused by the system, which stops it as any writer from the
        // background, until fg.
        if (!waiting_in_the_foreground_within(session, patience)) {
            break;
        }
    }
    EXPECT_EQ(round, rounds) << "round " << round + 1 << " of " << rounds
                             << ": in the foreground, not in the wait's mode";
    type(session, "f");
    expect_exit_zero();
    expect_terminal_as_found();
}

// The foreground goes back and forth without a stop, and on each of its
// turns the other group types a line and reads it: none of its keys ends the
// wait, and a key typed for the program at the end does.
TEST_F(MovedForeground, KeysAnotherGroupTypesAndReadsOnItsTurnsNeverEndTheWait) {
    start_options options;
    options.as = started_as::foreground_job;
    options.shell_types = true;
    start(options);
    ASSERT_TRUE(ping_pong(session, patience * 6)) << "the shell did not finish its turns";
    EXPECT_FALSE(ended_within(session, milliseconds(0)))
        << "a key the other group typed and read ended the wait";
    ASSERT_TRUE(waiting_within(session, patience));
    type(session, "k");
    expect_exit_zero();
    expect_terminal_as_found();
    EXPECT_EQ(pending_input(session), "k");
}

// A key typed the moment the terminal changed hands, before the program's
// next look, is the new owner's all the same.
TEST_F(MovedForeground, AKeyTypedTheMomentTheTerminalChangesHandsIsNotTheProgramsEither) {
    start_options options;
    options.as = started_as::foreground_job;
    options.shell_types = true;
    int failed = 0;
    const int rounds = 20;
    for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
        start(options);
        take_terminal_and_type(session);
        failed += ended_within(session, a_while) ? 1 : 0;
        close_session(session);
    }
    EXPECT_EQ(failed, 0) << failed << " of " << rounds
                         << " runs ended on a line typed for the shell";
}

// The session's leader ends while the program waits in the foreground, and
// the terminal stays open (tmux's remain-on-exit, xterm -hold, an expect
// script): it is nobody's controlling terminal any more, and no key can
// come from it to the program. The system sends the foreground SIGHUP.
class LeftBehind : public WaitFixture {};

TEST_F(LeftBehind, ATerminalItNoLongerControlsIsGivenBackAndTheWaitEnds) {
    if (!takes_in_orphans()) {
        GTEST_SKIP() << without_orphans;
    }
    for (const bool hang_up_ignored : {true, false}) {
        SCOPED_TRACE(hang_up_ignored ? "SIGHUP ignored" : "SIGHUP at its default");
        start_options options;
        options.as = started_as::foreground_job;
        if (hang_up_ignored) {
            options.ignored_signals = {SIGHUP};
        }
        start(options);
        shell_leaves(session);
        if (hang_up_ignored) {
            expect_exit_zero();
        } else {
            expect_killed_by(SIGHUP);
        }
        expect_terminal_as_found();
        close_session(session);
    }
}

// A group whose parent has left, as `sh -c 'disk-perf-layout & sleep 1'`
// leaves the program at the prompt once sh has ended: no shell can bring it
// back to the foreground, so no key can reach it.
class OrphanedGroup : public WaitFixture {
protected:
    static start_options orphaned_in_the_foreground() {
        start_options options;
        options.as = started_as::foreground_job;
        options.orphaned = true;
        return options;
    }
};

// Moved to the background there, it ends, as a reader there fails, instead
// of polling until the terminal closes; it gives its modes back first if
// the settings are as it left them, and leaves them alone if not.
TEST_F(OrphanedGroup, MovedToTheBackgroundItEndsAsAReaderThereWould) {
    if (!takes_in_orphans()) {
        GTEST_SKIP() << without_orphans;
    }
    for (const bool shell_sets_its_own : {false, true}) {
        SCOPED_TRACE(shell_sets_its_own ? "the shell sets its own settings"
                                        : "the shell sets nothing");
        start(orphaned_in_the_foreground());
        termios expected = session.before;
        if (!shell_sets_its_own) {
            take_it_away();
        } else {
            // The shell's settings come before the program's next look: one
            // between its reading the settings and its writing them is lost,
            // as any two writes at once may be.
            if (!hold_still(session)) {
                GTEST_SKIP() << "the system lets no test hold the program still";
            }
            take_it_away();
            expected = line_editor_settings(session.before);
            set_settings(session, expected);
            let_go(session);
        }
        expect_exit_zero();
        EXPECT_TRUE(same_settings(settings_of(session), expected))
            << "the terminal's settings at the end are not as they should be";
        close_session(session);
    }
}

// The system discards the stop signals of an orphaned group: the program
// lets them through without giving anything back, not for a moment, also
// in a group that is not its session leader's.
TEST_F(OrphanedGroup, TheSuspendKeyNeverTakesTheModeAwayForAMoment) {
    if (!takes_in_orphans()) {
        GTEST_SKIP() << without_orphans;
    }
    start(orphaned_in_the_foreground());
    bool left_the_mode = false;
    for (int stop = 0; stop < 20 && !left_the_mode; ++stop) {
        type(session, "\x1a");
        left_the_mode = leaves_the_mode_within(session, milliseconds(20));
    }
    EXPECT_FALSE(left_the_mode) << "the terminal left the wait's mode";
    EXPECT_FALSE(is_stopped(session));
    type(session, "q");
    expect_exit_zero();
    expect_terminal_as_found();
}

// A pager takes the foreground without a stop, saves the settings, which
// are the program's wait's by then, sets its own, and at its end puts the
// saved ones back and hands the foreground back: the settings are exactly
// as the program left them, so what it owed is owed again, and one key
// leaves the terminal as it was before the program.
TEST_F(MovedForeground, APagerThatPutsTheSettingsBackLeavesTheTerminalAsFound) {
    for (const milliseconds pager_runs : {milliseconds(0), milliseconds(20), milliseconds(200)}) {
        SCOPED_TRACE("the pager runs " + std::to_string(pager_runs.count()) + " ms");
        start_options options;
        options.as = started_as::foreground_job;
        start(options);
        lend_to_a_pager(session);
        usleep(static_cast<useconds_t>(pager_runs.count()) * 1000);
        end_the_pager(session);
        ASSERT_TRUE(waiting_in_the_foreground_within(session, patience));
        type(session, "k");
        expect_exit_zero();
        expect_terminal_as_found();
        EXPECT_EQ(pending_input(session), "k");
        close_session(session);
    }
}

}  // namespace
