// SPDX-License-Identifier: MIT
// Measures the program against the least any program could cost for the same
// job, side by side in one run: a C program that prints the same sixteen lines
// and ends, and one that blocks in poll() on the terminal until a key arrives.
// Prints one table; exits with status 1 when the program misses a target.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_programs.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int whole_runs = 500;
constexpr int deterministic_whole_runs = 20;

// The programs measured: those of this build, or of another build's folder
// (`--programs build/linux-i386`), by their file names.
const char* product = product_path;
const char* floor_report = floor_report_path;
const char* floor_wait = floor_wait_path;
const double not_measured = std::nan("");
constexpr int key_runs = 200;

// Every wait is bounded: a program that does not do what is measured within
// its time fails the benchmark with a line that says what did not come, and
// takes the programs still running with it.
const char* awaited = "";
pid_t awaited_from = 0;

void on_time_out(int /*signal_number*/) {
    const char said[] = "benchmark: timed out waiting for ";
    if (write(2, said, sizeof said - 1) < 0 || write(2, awaited, std::strlen(awaited)) < 0 ||
        write(2, "\n", 1) < 0) {
        _exit(2);
    }
    if (awaited_from > 0) {
        kill(-awaited_from, SIGKILL);  // its group too: each runs in a session of its own
        kill(awaited_from, SIGKILL);
    }
    _exit(2);
}

// Until done_waiting(): at most this long for what is named, from the child.
void waiting_for(const char* what, unsigned seconds, pid_t child = 0) {
    awaited = what;
    awaited_from = child;
    alarm(seconds);
}

void done_waiting() {
    alarm(0);
    awaited_from = 0;
}

constexpr unsigned patience_seconds = 60;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[at];
}

// Everything written to the pipe until its end; closes it.
std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

[[noreturn]] void exec_or_die(const std::vector<const char*>& argv) {
    std::vector<char*> words;
    words.reserve(argv.size() + 1);
    for (const char* word : argv) {
        words.push_back(const_cast<char*>(word));
    }
    words.push_back(nullptr);
    execvp(words[0], words.data());
    _exit(127);
}

// In a session of its own, so without a controlling terminal: the program
// ends right after its report.
void detach_and_quiet(int err_fd) {
    setsid();
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
}

struct whole_run {
    std::vector<double> seconds;
    std::vector<double> peak_kib;
};

void measure_whole_run(const char* path, whole_run& into) {
    const auto start = clock_type::now();
    const pid_t pid = fork();
    if (pid == 0) {
        detach_and_quiet(-1);
        exec_or_die({path});
    }
    int status = 0;
    rusage usage{};
    waiting_for("a whole run to end", patience_seconds, pid);
    wait4(pid, &status, 0, &usage);
    done_waiting();
    into.seconds.push_back(seconds_since(start));
    into.peak_kib.push_back(static_cast<double>(usage.ru_maxrss));
}

// What callgrind, run as pid with its messages on the descriptor, counted;
// -1 without valgrind.
double callgrind_count(pid_t pid, int messages, const char* what) {
    waiting_for(what, 10 * patience_seconds, pid);
    const std::string text = read_to_end(messages);
    waitpid(pid, nullptr, 0);
    done_waiting();
    const size_t at = text.find("Collected : ");
    return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + 12, nullptr);
}

// Instructions of one whole run, dynamic loader included, as callgrind counts
// them; -1 without valgrind. With an empty environment: the start-up's work
// grows with the environment, the same for both programs, so an empty one
// is the strictest comparison, and one that does not depend on the caller.
double instructions_of(const char* path) {
    int err[2];
    if (pipe(err) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(err[0]);
        clearenv();
        detach_and_quiet(err[1]);
        exec_or_die({"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", path});
    }
    close(err[1]);
    return callgrind_count(pid, err[0], "callgrind's count of a whole run");
}

// The same on a fresh pseudo-terminal that is the program's controlling
// terminal, with a key typed ahead: the whole job, the wait's first poll
// finding the key, the terminal given back.
double instructions_on_terminal(const char* path) {
    int master = -1;
    int slave = -1;
    char name[256];
    int err[2];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0 || pipe(err) != 0) {
        return -1;
    }
    if (write(master, "k", 1) != 1) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(err[0]);
        clearenv();
        setsid();
        const int tty = open(name, O_RDWR);  // becomes the controlling terminal
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(err[1], 2);
        close(master);
        close(slave);
        exec_or_die({"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", path});
    }
    close(err[1]);
    const double count =
        callgrind_count(pid, err[0], "callgrind's count of a whole run on a terminal");
    close(master);
    close(slave);
    return count;
}

// The functions the program takes from shared libraries, as nm lists them.
std::vector<std::string> imports_of(const char* path) {
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        dup2(out[1], 1);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 2);
        exec_or_die({"nm", "-D", "--undefined-only", path});
    }
    close(out[1]);
    waiting_for("nm", patience_seconds, pid);
    const std::string text = read_to_end(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    done_waiting();
    std::vector<std::string> imports;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return imports;
    }
    // "                 U name@VERSION" lines; weak ones ("w") are the
    // toolchain's, not the program's.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        char kind[8] = "";
        char symbol[256] = "";
        if (std::sscanf(text.substr(start, end - start).c_str(), " %7s %255s", kind, symbol) == 2 &&
            std::strcmp(kind, "U") == 0) {
            imports.push_back(std::string(symbol).substr(0, std::string(symbol).find('@')));
        }
        start = end + 1;
    }
    return imports;
}

// Everything the program may import, on any target and with any of the
// builds' flags: the C library's start, errors and output (standard output
// itself on some targets), the calls of the terminal guard, and the copies
// clang has the C library make of its larger records. Each one more costs the shipped
// build about a thousand instructions at start-up, bound at once.
const char* const known_imports[] = {
    "__libc_start_main",
    "__cxa_finalize",
    "__errno_location",
    "__stack_chk_fail",
    "__stack_chk_fail_local",
    "printf",
    "__printf_chk",
    "perror",
    "fflush",
    "ferror",
    "open",
    "open64",
    "read",
    "ioctl",
    "clock_gettime",
    "clock_gettime64",
    "__clock_gettime64",
    "getpgid",
    "getppid",
    "getsid",
    "raise",
    "sigaction",
    "sigaddset",
    "sigemptyset",
    "sigfillset",
    "sigismember",
    "sigpending",
    "sigprocmask",
    "tcgetattr",
    "tcgetpgrp",
    "tcsetattr",
    "__ioctl_time64",
    "stdout",
    "memcpy",
    "memset",
};

std::vector<std::string> unknown_imports(const std::vector<std::string>& imports) {
    std::vector<std::string> unknown;
    for (const std::string& name : imports) {
        if (std::find_if(
                std::begin(known_imports), std::end(known_imports), [&](const char* known) {
                    return name == known;
                }) == std::end(known_imports)) {
            unknown.push_back(name);
        }
    }
    return unknown;
}

// The share of one processor this process gets while it spins a fifth of a
// second: about 1 on a machine with a processor to spare, less when others
// take turns on it.
double own_share_of_a_processor() {
    timespec cpu_start{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);
    const auto start = clock_type::now();
    while (seconds_since(start) < 0.2) {
    }
    timespec cpu_end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
    const double cpu = static_cast<double>(cpu_end.tv_sec - cpu_start.tv_sec) +
                       (static_cast<double>(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e9);
    return cpu / seconds_since(start);
}

// The size of the program once stripped, in bytes; -1 without strip.
double stripped_size(const char* path) {
    char copy[] = "/tmp/disk-perf-layout-bench-XXXXXX";
    const int fd = mkstemp(copy);
    if (fd < 0) {
        return -1;
    }
    close(fd);
    const pid_t pid = fork();
    if (pid == 0) {
        detach_and_quiet(-1);
        exec_or_die({strip_path, "-o", copy, path});
    }
    int status = 0;
    waiting_for("strip", patience_seconds, pid);
    waitpid(pid, &status, 0);
    done_waiting();
    struct stat file = {};
    const bool stripped = WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(copy, &file) == 0;
    unlink(copy);
    return stripped ? static_cast<double>(file.st_size) : -1;
}

// A program on a fresh pseudo-terminal that is its controlling terminal.
struct on_terminal {
    int master = -1;
    int slave = -1;
    pid_t pid = -1;
};

on_terminal start_on_terminal(const char* path) {
    on_terminal t;
    char name[256];
    if (openpty(&t.master, &t.slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(2);
    }
    t.pid = fork();
    if (t.pid == 0) {
        detach_and_quiet(-1);
        const int tty = open(name, O_RDWR);  // becomes the controlling terminal
        dup2(tty, 0);
        close(t.master);
        close(t.slave);
        exec_or_die({path});
    }
    return t;
}

// Until the program has put the terminal in its waiting mode.
void until_waiting(const on_terminal& t) {
    waiting_for("a program to put the terminal in its waiting mode", patience_seconds, t.pid);
    for (;;) {
        termios now{};
        if (tcgetattr(t.slave, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0) {
            done_waiting();
            return;
        }
        usleep(50);
    }
}

void finish(on_terminal& t) {
    kill(t.pid, SIGKILL);
    waitpid(t.pid, nullptr, 0);
    close(t.master);
    close(t.slave);
}

// From writing one key to the program's exit, in seconds.
double key_to_exit(const char* path) {
    on_terminal t = start_on_terminal(path);
    until_waiting(t);
    usleep(2000);  // into the poll, for either program
    waiting_for("a program to end on a key", patience_seconds, t.pid);
    const auto start = clock_type::now();
    if (write(t.master, "k", 1) != 1) {
        std::perror("write");
        std::exit(2);
    }
    waitpid(t.pid, nullptr, 0);
    const double latency = seconds_since(start);
    done_waiting();
    close(t.master);
    close(t.slave);
    return latency;
}

// From the suspend key to the program's stop, in seconds, with a stand-in
// job-control shell as the session's leader: it runs the program as its
// foreground job, types the key and waits for the stop, as a shell does. As
// shells do, both the shell and the job's process put the job in its own
// group and hand it the terminal before the exec, so that whichever comes
// first, the job starts in the foreground.
double suspend_to_stopped(const char* path) {
    int master = -1;
    int slave = -1;
    char name[256];
    int result[2];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0 || pipe(result) != 0) {
        std::perror("openpty");
        std::exit(2);
    }
    const pid_t shell = fork();
    if (shell == 0) {
        setsid();
        const int tty = open(name, O_RDWR);  // becomes the controlling terminal
        for (const int job_signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
            signal(job_signal, SIG_IGN);
        }
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            tcsetpgrp(tty, getpid());  // SIGTTOU is still ignored here
            for (const int job_signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
                signal(job_signal, SIG_DFL);
            }
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(tty, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            exec_or_die({path});
        }
        setpgid(job, job);
        tcsetpgrp(tty, job);
        on_terminal t{master, slave, job};
        until_waiting(t);
        usleep(2000);  // into the poll, for either program
        waiting_for("a program to stop on the suspend key", patience_seconds, job);
        const auto start = clock_type::now();
        int status = 0;
        if (write(master, "\x1a", 1) != 1 || waitpid(job, &status, WUNTRACED) != job ||
            !WIFSTOPPED(status)) {
            _exit(3);
        }
        const double latency = seconds_since(start);
        done_waiting();
        kill(job, SIGKILL);
        waitpid(job, nullptr, 0);
        _exit(write(result[1], &latency, sizeof latency) == sizeof latency ? 0 : 3);
    }
    close(result[1]);
    double latency = -1;
    waiting_for("the stand-in shell's measure of the suspend key", 2 * patience_seconds, shell);
    if (read(result[0], &latency, sizeof latency) != sizeof latency) {
        latency = -1;
    }
    waitpid(shell, nullptr, 0);
    done_waiting();
    close(result[0]);
    close(master);
    close(slave);
    return latency;
}

// What the program does while it waits, counted for one second by perf's
// system call tracepoints, or else by strace (which slows the polls, so then
// there is no rate). Each poll is one ioctl; so is each of the program's
// regular looks, every few hundred polls, asks for its pending signals and
// makes three ioctls: the foreground, the settings, the foreground again.
struct wait_counts {
    const char* counted_by = "nothing";
    double polls_per_second = not_measured;
    double looks_per_second = not_measured;
    double calls_per_poll = not_measured;
    // System calls less polls. Counters enabled or disabled between the two
    // tracepoints of one system call's entry count it on one side only: up
    // to one either way at each edge of the window.
    double other_calls = not_measured;
    double reads_or_sleeps = not_measured;
};

double count_of(const std::string& text, const std::string& event) {
    // perf -x, lines: count,unit,event,...
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        if (line.find("," + event + ",") != std::string::npos) {
            return std::strtod(line.c_str(), nullptr);
        }
        start = end + 1;
    }
    return -1;
}

std::string run_capturing_stderr(const std::vector<const char*>& argv, int interrupt_after_ms) {
    int err[2];
    if (pipe(err) != 0) {
        return "";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(err[0]);
        dup2(err[1], 2);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 1);
        exec_or_die(argv);
    }
    close(err[1]);
    waiting_for("perf or strace to count the wait", patience_seconds, pid);
    if (interrupt_after_ms > 0) {
        usleep(static_cast<useconds_t>(interrupt_after_ms) * 1000);
        kill(pid, SIGINT);
    }
    const std::string text = read_to_end(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    done_waiting();
    return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "" : text;
}

const char* const idle_calls[] = {"read",
                                  "nanosleep",
                                  "clock_nanosleep",
                                  "sched_yield",
                                  "poll",
                                  "ppoll",
                                  "select",
                                  "pselect6",
                                  "pause",
                                  "epoll_wait"};

wait_counts count_wait(const char* path) {
    wait_counts counts;
    on_terminal t = start_on_terminal(path);
    until_waiting(t);
    usleep(100000);
    const std::string pid = std::to_string(t.pid);

    // One group, so that every counter covers exactly the same stretch.
    std::string events =
        "{raw_syscalls:sys_enter,syscalls:sys_enter_ioctl,syscalls:sys_enter_rt_sigpending";
    for (const char* call : idle_calls) {
        events += std::string(",syscalls:sys_enter_") + call;
    }
    events += "}";
    const std::string perf = run_capturing_stderr(
        {"perf", "stat", "-x,", "-e", events.c_str(), "-p", pid.c_str(), "--", "sleep", "1"}, 0);
    const double all = count_of(perf, "raw_syscalls:sys_enter");
    const double looks = count_of(perf, "syscalls:sys_enter_rt_sigpending");
    const double ioctls = count_of(perf, "syscalls:sys_enter_ioctl");
    const double polls = ioctls - (3 * looks);
    if (all > 0 && polls > 0 && looks >= 0) {
        counts.counted_by = "perf";
        counts.polls_per_second = polls;
        counts.looks_per_second = looks;
        counts.calls_per_poll = all / polls;
        counts.other_calls = all - ioctls - looks;
        counts.reads_or_sleeps = 0;
        for (const char* call : idle_calls) {
            counts.reads_or_sleeps +=
                std::max(0.0, count_of(perf, std::string("syscalls:sys_enter_") + call));
        }
    } else {
        // strace -c: "% time seconds usecs/call calls errors syscall" rows, then "total".
        const std::string strace = run_capturing_stderr({"strace", "-c", "-p", pid.c_str()}, 1000);
        double total = 0;
        double ioctls = 0;
        double looks = 0;
        double idle = 0;
        for (size_t start = 0; start < strace.size();) {
            size_t end = strace.find('\n', start);
            if (end == std::string::npos) {
                end = strace.size();
            }
            char name[64] = "";
            double calls = 0;
            double ignored = 0;
            const std::string line = strace.substr(start, end - start);
            if (std::sscanf(line.c_str(),
                            " %lf %lf %lf %lf %63s",
                            &ignored,
                            &ignored,
                            &ignored,
                            &calls,
                            name) == 5 ||
                std::sscanf(line.c_str(),
                            " %lf %lf %lf %lf %*d %63s",
                            &ignored,
                            &ignored,
                            &ignored,
                            &calls,
                            name) == 5) {
                if (std::strcmp(name, "total") == 0) {
                    total = calls;
                } else if (std::strcmp(name, "ioctl") == 0) {
                    ioctls = calls;
                } else if (std::strcmp(name, "rt_sigpending") == 0) {
                    looks = calls;
                }
                for (const char* call : idle_calls) {
                    if (std::strcmp(name, call) == 0) {
                        idle += calls;
                    }
                }
            }
            start = end + 1;
        }
        if (ioctls > 3 * looks) {
            counts.counted_by = "strace";
            counts.calls_per_poll = total / (ioctls - (3 * looks));
            counts.other_calls = total - ioctls - looks;
            counts.reads_or_sleeps = idle;
        }
    }
    finish(t);
    return counts;
}

bool all_met = true;

// A verdict: judged and met or missed, shown only, or not judged because the
// processors were too busy.
enum class verdict : unsigned char { shown, met, missed, too_busy };

verdict judged(bool met) {
    return met ? verdict::met : verdict::missed;
}

// A timing's verdict: shown only, or judged unless the processors were too
// busy.
verdict timing(bool judge, bool busy, bool met) {
    if (!judge) {
        return verdict::shown;
    }
    return busy ? verdict::too_busy : judged(met);
}

void row(const char* measure, const std::string& product_value, const std::string& floor_value,
         const std::string& ratio, const std::string& target, verdict v) {
    static const char* const words[] = {"", "yes", "NO", "busy"};
    std::printf("| %-34s | %14s | %14s | %7s | %-28s | %-5s |\n",
                measure,
                product_value.c_str(),
                floor_value.c_str(),
                ratio.c_str(),
                target.c_str(),
                words[static_cast<int>(v)]);
    if (v == verdict::missed) {
        all_met = false;
    }
}

std::string number(double value, const char* format = "%.0f") {
    if (std::isnan(value) || value < 0) {
        return "n/a";
    }
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string micro(double seconds) {
    return number(seconds * 1e6, "%.1f");
}

std::string ratio_of(double a, double b, const char* format = "%.3f") {
    return a > 0 && b > 0 ? number(a / b, format) : "n/a";
}

// Below this share of a processor the timings say more of the machine than
// of the program.
constexpr double least_share = 0.9;

}  // namespace

int main(int argc, char** argv) {
    bool deterministic_only = false;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--deterministic") == 0) {
            deterministic_only = true;
        } else if (std::strcmp(argv[i], "--programs") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: disk-perf-layout-bench [--deterministic] [--programs FOLDER]\n");
            return 2;
        }
    }
    const std::string product_in = folder + "/disk-perf-layout";
    const std::string floor_report_in = folder + "/floor-report";
    const std::string floor_wait_in = folder + "/floor-wait";
    if (!folder.empty()) {
        product = product_in.c_str();
        floor_report = floor_report_in.c_str();
        floor_wait = floor_wait_in.c_str();
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGALRM, on_time_out);
    // The tools' output is read in their untranslated words.
    setenv("LC_ALL", "C", 1);

    // Turn about, so that both see the machine in the same state.
    whole_run product_runs;
    whole_run floor_runs;
    const int runs = deterministic_only ? deterministic_whole_runs : whole_runs;
    for (int i = 0; i < runs; ++i) {
        measure_whole_run(product, product_runs);
        measure_whole_run(floor_report, floor_runs);
    }
    const double product_instructions = instructions_of(product);
    const double floor_instructions = instructions_of(floor_report);
    const double product_on_terminal = instructions_on_terminal(product);
    const double floor_on_terminal = instructions_on_terminal(floor_wait);
    std::vector<double> product_keys;
    std::vector<double> floor_keys;
    std::vector<double> product_stops;
    std::vector<double> floor_stops;
    double share = 1;
    if (!deterministic_only) {
        share = own_share_of_a_processor();
        for (int i = 0; i < key_runs; ++i) {
            product_keys.push_back(key_to_exit(product));
            floor_keys.push_back(key_to_exit(floor_wait));
            product_stops.push_back(suspend_to_stopped(product));
            floor_stops.push_back(suspend_to_stopped(floor_wait));
        }
        share = std::min(share, own_share_of_a_processor());
    }
    const wait_counts wait = count_wait(product);
    const std::vector<std::string> imports = imports_of(product);
    const std::vector<std::string> unknown = unknown_imports(imports);

    std::printf("| %-34s | %14s | %14s | %7s | %-28s | %-5s |\n",
                "measure",
                "product",
                "floor",
                "ratio",
                "target",
                "met");
    std::printf("|%s|%s|%s|%s|%s|%s|\n",
                std::string(36, '-').c_str(),
                std::string(16, '-').c_str(),
                std::string(16, '-').c_str(),
                std::string(9, '-').c_str(),
                std::string(30, '-').c_str(),
                std::string(7, '-').c_str());

    // What does not depend on the machine's load: counted, not timed.
    const bool counted = product_instructions > 0 && floor_instructions > 0;
    row("instructions, no console",
        number(product_instructions),
        number(floor_instructions),
        ratio_of(product_instructions, floor_instructions),
        "<= 1.16 x floor",
        counted ? judged(product_instructions <= 1.16 * floor_instructions) : verdict::shown);
    const bool counted_on_terminal = product_on_terminal > 0 && floor_on_terminal > 0;
    row("instructions, on a terminal",
        number(product_on_terminal),
        number(floor_on_terminal),
        ratio_of(product_on_terminal, floor_on_terminal),
        "<= 1.2 x floor",
        counted_on_terminal ? judged(product_on_terminal <= 1.2 * floor_on_terminal)
                            : verdict::shown);
    const double product_peak =
        *std::max_element(product_runs.peak_kib.begin(), product_runs.peak_kib.end());
    const double floor_peak =
        *std::max_element(floor_runs.peak_kib.begin(), floor_runs.peak_kib.end());
    row("peak memory, KiB (most of runs)",
        number(product_peak),
        number(floor_peak),
        ratio_of(product_peak, floor_peak, "%.2f"),
        "<= floor + 256 KiB",
        judged(product_peak <= floor_peak + 256));
    row("symbols imported",
        imports.empty() ? "n/a" : std::to_string(imports.size()),
        "",
        "",
        "only the known ones",
        imports.empty() ? verdict::shown : judged(unknown.empty()));
    row("system calls per poll",
        number(wait.calls_per_poll, "%.6f"),
        "",
        "",
        "<= 1.01",
        std::isnan(wait.calls_per_poll) ? verdict::shown : judged(wait.calls_per_poll <= 1.01));
    row("other system calls while waiting",
        std::isnan(wait.other_calls) ? "n/a" : std::to_string(static_cast<long>(wait.other_calls)),
        "",
        "",
        "none (<= 2 at window edges)",
        std::isnan(wait.other_calls) ? verdict::shown : judged(std::abs(wait.other_calls) <= 2));
    row("reads and sleeps while waiting",
        number(wait.reads_or_sleeps),
        "",
        "",
        "none",
        std::isnan(wait.reads_or_sleeps) ? verdict::shown : judged(wait.reads_or_sleeps == 0));
    const double product_bytes = stripped_size(product);
    const double floor_bytes = stripped_size(floor_report);
    // Shown, not judged: a program this small grows by whole pages.
    row("size stripped, bytes",
        number(product_bytes),
        number(floor_bytes),
        ratio_of(product_bytes, floor_bytes, "%.2f"),
        "",
        verdict::shown);
    row("polls per second while waiting",
        number(wait.polls_per_second),
        "",
        "",
        "",
        verdict::shown);
    row("looks per second while waiting",
        number(wait.looks_per_second),
        "",
        "",
        "",
        verdict::shown);

    // Timings: judged from the fast end of many samples, the runs the
    // machine let through, and only where this process had a processor to
    // itself.
    const bool busy = share < least_share;
    if (!deterministic_only) {
        const double product_median = percentile(product_runs.seconds, 0.5);
        const double floor_median = percentile(floor_runs.seconds, 0.5);
        row("whole run, median (us)",
            micro(product_median),
            micro(floor_median),
            ratio_of(product_median, floor_median, "%.2f"),
            "",
            verdict::shown);
        row("whole run, p5 to p95 (us)",
            micro(percentile(product_runs.seconds, 0.05)) + "-" +
                micro(percentile(product_runs.seconds, 0.95)),
            micro(percentile(floor_runs.seconds, 0.05)) + "-" +
                micro(percentile(floor_runs.seconds, 0.95)),
            "",
            "",
            verdict::shown);
        const struct {
            const char* name;
            double p;
        } points[] = {{"p10", 0.1}, {"median", 0.5}, {"p99", 0.99}};
        for (const auto& point : points) {
            const double product_latency = percentile(product_keys, point.p);
            const double floor_latency = percentile(floor_keys, point.p);
            const std::string name = std::string("key to exit, ") + point.name + " (us)";
            const bool judge = point.p == 0.1;
            row(name.c_str(),
                micro(product_latency),
                micro(floor_latency),
                ratio_of(product_latency, floor_latency, "%.2f"),
                judge ? "p10 <= 1.2 x floor + 50 us" : "",
                timing(judge, busy, product_latency <= (1.2 * floor_latency) + 50e-6));
        }
        // The program holds a stop signal until its next look, a few hundred
        // polls away, and gives the terminal back before it stops.
        for (const auto& point : points) {
            const double product_latency = percentile(product_stops, point.p);
            const double floor_latency = percentile(floor_stops, point.p);
            const bool measured = product_latency >= 0 && floor_latency >= 0;
            const std::string name = std::string("suspend to stop, ") + point.name + " (us)";
            const bool judge = point.p == 0.1;
            row(name.c_str(),
                micro(product_latency),
                micro(floor_latency),
                measured ? ratio_of(product_latency, floor_latency, "%.2f") : "n/a",
                judge ? "p10 <= 10 ms" : "",
                timing(judge, busy, measured && product_latency <= 10e-3));
        }
    }
    std::printf("\n%d whole runs%s; the wait counted by %s.\n",
                runs,
                deterministic_only ? ", the counts alone" : " and 200 keys each",
                wait.counted_by);
    if (!deterministic_only) {
        std::printf("This process had %.0f%% of a processor while it timed the keys%s\n",
                    100 * share,
                    busy ? ": the processors were too busy to judge the timings." : ".");
    }
    for (const std::string& name : unknown) {
        std::printf("a function imported that the program did not import before: %s\n",
                    name.c_str());
    }

    // A measure that could not be taken fails the benchmark, naming what it needs.
    struct measure {
        bool taken;
        const char* what;
    };
    const measure measures[] = {
        {counted && counted_on_terminal,
         "instructions: callgrind counted none (apt-get install valgrind)"},
        {product_bytes > 0 && floor_bytes > 0,
         "the stripped size: strip failed (apt-get install binutils)"},
        {!imports.empty(), "the imports: nm listed none (apt-get install binutils)"},
        {deterministic_only ||
             (percentile(product_stops, 0) >= 0 && percentile(floor_stops, 0) >= 0),
         "the suspend key: a program did not stop"},
        {!std::isnan(wait.calls_per_poll),
         "the wait's system calls: neither perf nor strace counted them (apt-get install "
         "linux-perf strace)"},
    };
    for (const measure& m : measures) {
        if (!m.taken) {
            std::printf("not measured: %s\n", m.what);
            all_met = false;
        }
    }
    return all_met ? 0 : 1;
}
