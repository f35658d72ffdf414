// SPDX-License-Identifier: MIT
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "program_under_test.h"

// POSIX has the program declare it; glibc declares it as well.
extern char** environ;  // NOLINT(readability-redundant-declaration)

const char* const text_line_end = "\n";

int write_error(output_to out) {
    return out == output_to::failing ? ENOSPC : EBADF;  // /dev/full, or no descriptor 1
}

namespace {

// Reads from the descriptor's current offset, so a file must be rewound first. A read error ends
// the loop just as end of file does, and what came before it is returned.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Reads both pipes to their end, giving up when the deadline passes.
void drain(int out_fd, int err_fd, std::string& out, std::string& err,
           std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    // With a pipe for standard output this is 1 + 1 = 2 streams to finish; with out_fd at -1 it is
    // 0 + 1 = 1, standard error alone.
    int open_count = (out_fd >= 0) + 1;
    if (out_fd < 0) {
        fds[0].fd = -1;
    }
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is recomputed on each pass, so output that keeps trickling in cannot
        // stretch the limit. Less than a millisecond left truncates to 0 and counts as passed.
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a writer's closing may be reported as
            // POLLHUP alone, and the read that then returns 0 is what retires the stream. poll
            // skips a negative descriptor.
            if (fds[i].fd >= 0 && fds[i].revents != 0) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    fds[i].fd = -1;
                    --open_count;
                } else {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                }
            }
        }
    }
}

// Forks the program with its output redirected, drains the pipes, then reaps it, with one deadline
// covering both the draining and the wait.
program_run run(const char* path, output_to out, const std::vector<std::string>& args,
                const std::vector<std::string>& extra_environment, std::chrono::seconds limit) {
    program_run run;

    std::vector<char*> argv;
    // The launcher's words, if any, come first, so argv[0] is what execve runs: the launcher, or
    // path itself when there is none.
    for (const char* const* word = program_launcher; *word != nullptr; ++word) {
        argv.push_back(const_cast<char*>(*word));
    }
    argv.push_back(const_cast<char*>(path));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        envp.push_back(*variable);
    }
    for (const std::string& variable : extra_environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);

    // For output_to::closed nothing below sets out_fd; it stays -1, which tells the child to close
    // descriptor 1.
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int out_fd = -1;
    char file_name[] = "/tmp/disk-perf-layout-test-XXXXXX";
    if (out == output_to::pipe) {
        EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
        out_fd = out_pipe[1];
    } else if (out == output_to::file) {
        out_fd = mkostemp(file_name, O_CLOEXEC);
        EXPECT_GE(out_fd, 0);
    } else if (out == output_to::failing) {
        out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        EXPECT_GE(out_fd, 0);
    }
    EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    const pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal: no console keyboard.
        setsid();
        // The copies dup2 makes do not carry O_CLOEXEC, so 0, 1 and 2 survive the exec while the
        // originals close.
        dup2(null_fd, 0);
        if (out_fd >= 0) {
            dup2(out_fd, 1);
        } else {
            close(1);
        }
        dup2(err_pipe[1], 2);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails. _exit keeps the child from running the test program's exit
        // handlers or flushing its copied buffers.
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    close(null_fd);
    // While the parent held a write end, the pipe would never reach its end and drain would last
    // until the deadline.
    close(err_pipe[1]);
    if (out == output_to::pipe) {
        close(out_pipe[1]);
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Draining comes before waiting because a program that fills a pipe blocks until someone reads
    // it.
    drain(out == output_to::pipe ? out_pipe[0] : -1, err_pipe[0], run.out, run.err, deadline);
    int wait_status = 0;
    pid_t ended = 0;
    // The program may close its outputs and run on, so its end is polled for separately.
    while ((ended = waitpid(pid, &wait_status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(1000);
    }
    if (ended != pid) {
        ADD_FAILURE() << "the program did not end within " << limit.count() << " seconds";
        kill(pid, SIGKILL);
        waitpid(pid, &wait_status, 0);
    }
    run.exited = WIFEXITED(wait_status);
    run.status = run.exited ? WEXITSTATUS(wait_status) : -1;

    close(err_pipe[0]);
    if (out == output_to::pipe) {
        close(out_pipe[0]);
    } else if (out == output_to::file) {
        // The child's descriptor 1 shares this file offset, which its writes have moved to the end
        // of the report.
        lseek(out_fd, 0, SEEK_SET);
        run.out = read_all(out_fd);
        unlink(file_name);
    }
    // For a pipe, out_fd is out_pipe[1], which is already closed.
    if (out_fd >= 0 && out != output_to::pipe) {
        close(out_fd);
    }
    return run;
}

}  // namespace

program_run run_program(output_to out, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_environment) {
    return run(program_path, out, args, extra_environment, program_time_limit);
}

program_run run_program_file(const char* program, output_to out, std::chrono::seconds limit) {
    return run(program, out, {}, {}, limit);
}
