// SPDX-License-Identifier: MIT
// The rules of the system that the model of the guard machine's world
// relies on (session_model.cc), each checked on a real pseudo-terminal, in
// processes of this test's own: the model is faithful to the system the
// tests run on, an emulator's too.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "program_under_test.h"
#include "terminal_session.h"

namespace {

// What a process saw of one call, or of what it waited for: it returned,
// failed with an errno, was stopped by a signal, or saw nothing within the
// limit.
constexpr int returned = 0;
constexpr int stopped_base = 1000;
constexpr int nothing_came = 9999;

int stopped_by(int signal_number) {
    return stopped_base + signal_number;
}

std::string describe_outcome(int outcome) {
    if (outcome == returned) {
        return "returned";
    }
    if (outcome == nothing_came) {
        return "nothing within the limit";
    }
    if (outcome > stopped_base) {
        return std::string("stopped by ") + strsignal(outcome - stopped_base);
    }
    return std::string("failed: ") + std::strerror(outcome);
}

int outcome_of(int result) {
    return result >= 0 ? returned : errno;
}

// An int from the descriptor, within two seconds.
int read_outcome(int fd) {
    pollfd ready{fd, POLLIN, 0};
    int outcome = nothing_came;
    if (poll(&ready, 1, 2000) != 1 || read(fd, &outcome, sizeof outcome) != sizeof outcome) {
        outcome = nothing_came;
    }
    return outcome;
}

void write_outcome(int fd, int outcome) {
    if (write(fd, &outcome, sizeof outcome) != sizeof outcome) {
        _exit(125);
    }
}

using call = std::function<int(int terminal)>;

// A process of its own, which reports what it saw; meanwhile the test does
// what it has to.
// The process's report to the test, for its own children too.
int report_to = -1;

int in_a_process(const std::function<int()>& body,
                 const std::function<void()>& meanwhile = nullptr) {
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        report_to = report[1];
        write_outcome(report[1], body());
        _exit(0);
    }
    close(report[1]);
    if (meanwhile) {
        meanwhile();
    }
    const int outcome = read_outcome(report[0]);
    close(report[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return outcome;
}

// A process that leads a session of its own on a new pseudo-terminal, its
// controlling terminal, with the foreground its own group's. What is typed
// is on the terminal before the session begins.
class KernelRule : public ::testing::Test {
protected:
    int in_a_session(const call& body, const std::string& typed = "", bool hang_up = false) {
        char name[256];
        int slave = -1;
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        if (!typed.empty()) {
            EXPECT_EQ(write(master, typed.data(), typed.size()),
                      static_cast<ssize_t>(typed.size()));
            // The terminal takes typed input in later, on a kernel thread:
            // each key is echoed as it is taken in.
            EXPECT_TRUE(echoed(typed.size())) << "the keys typed were not taken in";
        }
        close(slave);
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const int kept_master = master;
        const int outcome = in_a_process(
            [&] {
                close(kept_master);  // the test's: closing it hangs the terminal up
                close(ready[0]);
                if (hang_up) {
                    signal(SIGHUP, SIG_IGN);  // what the hang-up sends the session's leader
                }
                setsid();
                const int terminal = open(name, O_RDWR);  // becomes the controlling terminal
                write_outcome(ready[1], returned);
                close(ready[1]);
                return terminal < 0 ? nothing_came : body(terminal);
            },
            [&] {
                close(ready[1]);
                read_outcome(ready[0]);
                close(ready[0]);
                if (hang_up) {
                    close(master);
                    master = -1;
                }
            });
        return outcome;
    }

    // At least so many bytes of echo, within ten seconds.
    bool echoed(size_t keys) const {
        size_t seen = 0;
        pollfd ready{master, POLLIN, 0};
        while (seen < keys && poll(&ready, 1, 10000) == 1) {
            char echo[64];
            const ssize_t n = read(master, echo, sizeof echo);
            if (n <= 0) {
                return false;
            }
            seen += static_cast<size_t>(n);
        }
        return seen >= keys;
    }

    void TearDown() override {
        if (master >= 0) {
            close(master);
        }
    }

    int master = -1;
};

enum class signal_way : unsigned char { by_default, ignored, blocked };
const char* const way_names[] = {"at its default", "ignored", "blocked"};

void set_way(int signal_number, signal_way way) {
    signal(signal_number, way == signal_way::ignored ? SIG_IGN : SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(way == signal_way::blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// From the session's leader: what the call does in a process of a
// background group of the session.
int in_the_background(int terminal, const std::function<void()>& setup, const call& body) {
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        setup();
        _exit(outcome_of(body(terminal)));
    }
    setpgid(child, child);
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return stopped_by(WSTOPSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : nothing_came;
}

// The same in a background group whose parent has left: orphaned.
int in_an_orphaned_background_group(int terminal, const call& body) {
    int report[2];
    if (pipe(report) != 0) {
        return nothing_came;
    }
    const pid_t parent = fork();
    if (parent == 0) {
        setpgid(0, 0);
        const pid_t self = getpid();
        if (fork() == 0) {
            close(report[0]);
            while (getppid() == self) {
                usleep(1000);  // until its parent has left
            }
            write_outcome(report[1], outcome_of(body(terminal)));
            _exit(0);
        }
        _exit(0);
    }
    close(report[1]);
    waitpid(parent, nullptr, 0);
    const int outcome = read_outcome(report[0]);
    close(report[0]);
    return outcome;
}

int write_settings_again(int terminal) {
    termios settings{};
    tcgetattr(terminal, &settings);
    return tcsetattr(terminal, TCSANOW, &settings);
}

int read_nothing(int terminal) {
    char none = 0;
    return static_cast<int>(read(terminal, &none, 0));
}

int pending_bytes(int terminal) {
    int pending = -1;
    ioctl(terminal, FIONREAD, &pending);
    return pending;
}

// termios(3), POSIX.1-2017 11.1.4: from the background tcsetattr and
// tcdrain draw SIGTTOU unless it is blocked or ignored, and fail with EIO in
// an orphaned group.
TEST_F(KernelRule, FromTheBackgroundWritingTheSettingsOrDrainingDrawsSigttou) {
    const struct {
        const char* name;
        call body;
    } calls[] = {{"tcsetattr", write_settings_again}, {"tcdrain", tcdrain}};
    const struct {
        signal_way way;
        int outcome;
    } ways[] = {{signal_way::by_default, stopped_by(SIGTTOU)},
                {signal_way::ignored, returned},
                {signal_way::blocked, returned}};
    for (const auto& c : calls) {
        for (const auto& w : ways) {
            SCOPED_TRACE(std::string(c.name) + ", SIGTTOU " + way_names[static_cast<int>(w.way)]);
            const int outcome = in_a_session([&](int terminal) {
                const std::function<void()> setup = [&] { set_way(SIGTTOU, w.way); };
                return in_the_background(terminal, setup, c.body);
            });
            EXPECT_EQ(outcome, w.outcome) << describe_outcome(outcome);
        }
        if (takes_in_orphans()) {
            SCOPED_TRACE(std::string(c.name) + ", orphaned");
            const int outcome = in_a_session(
                [&](int terminal) { return in_an_orphaned_background_group(terminal, c.body); });
            EXPECT_EQ(outcome, EIO) << describe_outcome(outcome);
        }
    }
}

// read(2), POSIX.1-2017 11.1.4: from the background a read draws SIGTTIN,
// and fails with EIO where SIGTTIN is ignored or blocked or the group is
// orphaned; a read of no bytes as much as any. In the foreground a read of
// no bytes returns at once and takes nothing.
TEST_F(KernelRule, FromTheBackgroundAReadOfNothingIsTreatedAsAnyRead) {
    const struct {
        signal_way way;
        int outcome;
    } ways[] = {{signal_way::by_default, stopped_by(SIGTTIN)},
                {signal_way::ignored, EIO},
                {signal_way::blocked, EIO}};
    for (const auto& w : ways) {
        SCOPED_TRACE(std::string("SIGTTIN ") + way_names[static_cast<int>(w.way)]);
        const int outcome = in_a_session([&](int terminal) {
            const std::function<void()> setup = [&] { set_way(SIGTTIN, w.way); };
            return in_the_background(terminal, setup, read_nothing);
        });
        EXPECT_EQ(outcome, w.outcome) << describe_outcome(outcome);
    }
    if (takes_in_orphans()) {
        const int outcome = in_a_session(
            [](int terminal) { return in_an_orphaned_background_group(terminal, read_nothing); });
        EXPECT_EQ(outcome, EIO) << "orphaned: " << describe_outcome(outcome);
    }
    const int outcome = in_a_session(
        [](int terminal) {
            termios raw{};
            tcgetattr(terminal, &raw);
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            tcsetattr(terminal, TCSANOW, &raw);
            const int before = pending_bytes(terminal);
            const int result = read_nothing(terminal);
            return result == 0 && before == 1 && pending_bytes(terminal) == 1 ? returned : EPROTO;
        },
        "k");
    EXPECT_EQ(outcome, returned) << "in the foreground: " << describe_outcome(outcome);
}

// tcgetattr(3), tcgetpgrp(3), tty_ioctl(4): the settings, the foreground
// and the input's count can be read from the background, with no signal.
TEST_F(KernelRule, FromTheBackgroundLooksDrawNoSignal) {
    const call looks[] = {[](int terminal) {
                              termios settings{};
                              return tcgetattr(terminal, &settings);
                          },
                          [](int terminal) { return tcgetpgrp(terminal); },
                          pending_bytes};
    for (const call& look : looks) {
        const int outcome = in_a_session([&](int terminal) {
            return in_the_background(
                terminal, [] { set_way(SIGTTOU, signal_way::by_default); }, look);
        });
        EXPECT_EQ(outcome, returned) << describe_outcome(outcome);
    }
}

// termios(3): in canonical mode the input's count holds only whole lines.
TEST_F(KernelRule, InCanonicalModeTheInputCountsOnlyWholeLines) {
    const struct {
        const char* typed;
        bool canonical;
        int counted;
    } cases[] = {{"ab", true, 0}, {"ab\r", true, 3}, {"ab", false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.canonical ? "canonical, " : "non-canonical, ") +
                     (c.counted == 3 ? "a line" : "two keys"));
        const int counted = in_a_session(
            [&](int terminal) {
                if (!c.canonical) {
                    termios raw{};
                    tcgetattr(terminal, &raw);
                    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
                    tcsetattr(terminal, TCSANOW, &raw);
                }
                return pending_bytes(terminal);
            },
            c.typed);
        EXPECT_EQ(counted, c.counted);
    }
}

// tty(4), vhangup(2): once the terminal has hung up, the foreground, the
// settings and the input's count can be read no more, and a read brings
// the end.
TEST_F(KernelRule, AfterAHangUpTheCallsFail) {
    const int outcome = in_a_session(
        [](int terminal) {
            termios settings{};
            for (int tries = 0; tries < 2000 && tcgetattr(terminal, &settings) == 0; ++tries) {
                usleep(1000);
            }
            const bool failing = tcgetattr(terminal, &settings) != 0 && tcgetpgrp(terminal) < 0 &&
                                 pending_bytes(terminal) < 0;
            char byte = 0;
            return failing && read(terminal, &byte, 1) <= 0 ? returned : EPROTO;
        },
        "",
        true);
    EXPECT_EQ(outcome, returned) << describe_outcome(outcome);
}

// signal(7): a blocked signal stays pending until unblocked, and a standard
// signal sent twice meanwhile is delivered once.
TEST_F(KernelRule, ABlockedSignalStaysPendingAndStandardSignalsDoNotQueue) {
    const int outcome = in_a_process([] {
        static volatile sig_atomic_t delivered = 0;
        signal(SIGUSR1, [](int) { delivered = delivered + 1; });
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, SIGUSR1);
        sigprocmask(SIG_BLOCK, &one, nullptr);
        raise(SIGUSR1);
        raise(SIGUSR1);
        sigset_t pending;
        sigpending(&pending);
        const bool held = sigismember(&pending, SIGUSR1) == 1 && delivered == 0;
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        return held && delivered == 1 ? returned : EPROTO;
    });
    EXPECT_EQ(outcome, returned) << describe_outcome(outcome);
}

// sigaction(2): a handler runs with the signals of its mask blocked; one
// that comes meanwhile waits for its end.
TEST_F(KernelRule, AHandlerRunsWithItsMask) {
#ifdef __riscv
    if (program_launcher[0] != nullptr) {
        GTEST_SKIP() << "qemu-user 7.2 for RISC-V lets a masked signal cut into a handler: the "
                        "rule, and what the model builds on it, does not hold there";
    }
#endif
    const int outcome = in_a_process([] {
        static volatile sig_atomic_t order = 0;
        struct sigaction second = {};
        second.sa_handler = [](int) { order = (order * 10) + 2; };
        sigaction(SIGUSR2, &second, nullptr);
        struct sigaction first = {};
        first.sa_handler = [](int) {
            raise(SIGUSR2);
            order = (order * 10) + 1;
        };
        sigemptyset(&first.sa_mask);
        sigaddset(&first.sa_mask, SIGUSR2);
        sigaction(SIGUSR1, &first, nullptr);
        raise(SIGUSR1);
        return order == 12 ? returned : EPROTO;
    });
    EXPECT_EQ(outcome, returned) << describe_outcome(outcome);
}

// signal(7): generating a stop signal discards a pending SIGCONT, and
// SIGCONT discards the pending stop signals.
TEST_F(KernelRule, AStopAndAContinueDiscardEachOtherPending) {
    const int outcome = in_a_process([] {
        sigset_t both;
        sigemptyset(&both);
        sigaddset(&both, SIGCONT);
        sigaddset(&both, SIGTSTP);
        sigprocmask(SIG_BLOCK, &both, nullptr);
        sigset_t pending;
        raise(SIGCONT);
        raise(SIGTSTP);
        sigpending(&pending);
        const bool stop_discarded_continue =
            sigismember(&pending, SIGCONT) == 0 && sigismember(&pending, SIGTSTP) == 1;
        raise(SIGCONT);
        sigpending(&pending);
        const bool continue_discarded_stop = sigismember(&pending, SIGTSTP) == 0;
        return stop_discarded_continue && continue_discarded_stop ? returned : EPROTO;
    });
    EXPECT_EQ(outcome, returned) << describe_outcome(outcome);
}

// signal(7): SIGCONT continues a stopped process, blocked or ignored as it
// may be there.
TEST_F(KernelRule, SigcontContinuesAStoppedProcessBlockedOrIgnored) {
    for (const signal_way way :
         {signal_way::by_default, signal_way::ignored, signal_way::blocked}) {
        SCOPED_TRACE(std::string("SIGCONT ") + way_names[static_cast<int>(way)]);
        const pid_t child = fork();
        if (child == 0) {
            set_way(SIGCONT, way);
            raise(SIGSTOP);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        EXPECT_TRUE(WIFSTOPPED(status));
        kill(child, SIGCONT);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// signal(7): an ignored signal is discarded when generated, a blocked one
// that is ignored when delivered, and a pending one once it is set to be
// ignored.
TEST_F(KernelRule, AnIgnoredSignalIsDiscarded) {
    const int outcome = in_a_process([] {
        sigset_t pending;
        signal(SIGUSR1, SIG_IGN);
        raise(SIGUSR1);
        sigpending(&pending);
        const bool at_generation = sigismember(&pending, SIGUSR1) == 0;
        set_way(SIGUSR1, signal_way::blocked);
        signal(SIGUSR1, SIG_IGN);
        raise(SIGUSR1);
        sigpending(&pending);
        const bool kept_while_blocked = sigismember(&pending, SIGUSR1) == 1;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, SIGUSR1);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);  // delivered, ignored: the process lives
        sigprocmask(SIG_BLOCK, &one, nullptr);
        signal(SIGUSR1, SIG_DFL);
        raise(SIGUSR1);
        signal(SIGUSR1, SIG_IGN);
        sigpending(&pending);
        const bool when_set_ignored = sigismember(&pending, SIGUSR1) == 0;
        return at_generation && kept_while_blocked && when_set_ignored ? returned : EPROTO;
    });
    EXPECT_EQ(outcome, returned) << describe_outcome(outcome);
}

// POSIX.1-2017 2.4.3: an orphaned process group discards SIGTSTP, SIGTTIN
// and SIGTTOU at their default action: a session's leader's own group is one.
TEST_F(KernelRule, AnOrphanedGroupDiscardsTheStopSignals) {
    const int outcome = in_a_process([] {
        setsid();
        raise(SIGTSTP);
        raise(SIGTTIN);
        raise(SIGTTOU);
        return returned;  // and not stopped meanwhile
    });
    EXPECT_EQ(outcome, returned) << describe_outcome(outcome);
}

// sigaction(2), signal(7): a call that the system cut short by a stop
// fails with EINTR once a handler without SA_RESTART has run for the
// continue; with SIGCONT blocked no handler runs and the call is done again,
// which stops the process again in the background.
TEST_F(KernelRule, ACallAStopCutShortEndsWithEintrOrIsDoneAgain) {
    for (const bool handled : {true, false}) {
        SCOPED_TRACE(handled ? "a SIGCONT handler without SA_RESTART" : "SIGCONT blocked");
        const int outcome = in_a_session([&](int terminal) {
            const pid_t child = fork();
            if (child == 0) {
                setpgid(0, 0);
                if (handled) {
                    struct sigaction action = {};
                    action.sa_handler = [](int) {};
                    sigaction(SIGCONT, &action, nullptr);
                } else {
                    set_way(SIGCONT, signal_way::blocked);
                }
                _exit(outcome_of(read_nothing(terminal)));
            }
            setpgid(child, child);
            int status = 0;
            waitpid(child, &status, WUNTRACED);
            if (!WIFSTOPPED(status)) {
                return EPROTO;
            }
            kill(child, SIGCONT);
            waitpid(child, &status, WUNTRACED);
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            if (WIFSTOPPED(status)) {
                return stopped_by(WSTOPSIG(status));
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : nothing_came;
        });
        EXPECT_EQ(outcome, handled ? EINTR : stopped_by(SIGTTIN)) << describe_outcome(outcome);
    }
}

// The threads of the calling process, as the system counts them.
int threads_of_this_process() {
    FILE* status = std::fopen("/proc/self/status", "r");
    int threads = 0;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        std::sscanf(line, "Threads: %d", &threads);
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return threads;
}

// credentials(7), exit(3): when the session's leader ends, its terminal is
// no longer the controlling terminal of the session's other processes, and
// a group it leaves orphaned with a stopped member gets SIGHUP and SIGCONT.
// A leader of more than one thread (under qemu-user every process has one
// of the emulator's own) orphans the group as its first thread ends, and
// gives up the terminal only as its last one does: the job may then run,
// continued, with the terminal still its controlling one for a moment.
TEST_F(KernelRule, TheSessionLeadersEndOrphansItsJobsAndTakesTheTerminal) {
    const int outcome = in_a_session([](int terminal) {
        const bool one_thread = threads_of_this_process() == 1;
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            static volatile sig_atomic_t hung_up = 0;
            signal(SIGHUP, [](int) { hung_up = 1; });
            raise(SIGSTOP);  // continued by the SIGCONT the leader's end brings
            bool no_terminal = tcgetpgrp(terminal) < 0;
            for (int wait = 0; !one_thread && !no_terminal && wait < 2000; ++wait) {
                usleep(1000);
                no_terminal = tcgetpgrp(terminal) < 0;
            }
            write_outcome(report_to, hung_up != 0 && no_terminal ? returned : EPROTO);
            _exit(0);
        }
        setpgid(job, job);
        int status = 0;
        waitpid(job, &status, WUNTRACED);
        _exit(0);  // the leader ends, the job stopped, and reports nothing itself
        return nothing_came;
    });
    EXPECT_EQ(outcome, returned) << describe_outcome(outcome);
}

}  // namespace
