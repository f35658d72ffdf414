// SPDX-License-Identifier: MIT
// Runs the program as a child with no console keyboard, so that it ends right
// after its report, and collects what it wrote and how it ended.
#ifndef RUN_PROGRAM_H
#define RUN_PROGRAM_H

#include <chrono>
#include <string>
#include <vector>

// Where the child's standard output goes.
enum class output_to : unsigned char {
    pipe,     // read back by the test
    file,     // a new file, read back once the child has ended
    failing,  // a destination every write to fails on
    closed,   // no standard output at all
};

struct program_run {
    bool exited = false;  // ended by returning or exit(), not by a signal
    int status = -1;      // the exit status, when exited
    std::string out;      // standard output, for pipe and file
    std::string err;      // standard error
};

// The line end the program's text stream writes.
extern const char* const text_line_end;

// The error that the C library gives a write to a failing destination, or to
// no standard output at all.
int write_error(output_to out);

// How long a run may take before the program is ended and the test fails.
inline const std::chrono::seconds program_time_limit(20);

// Runs the program with these arguments and these NAME=VALUE variables added
// to the environment. One that has not ended within program_time_limit is
// ended, and the current test fails saying so.
program_run run_program(output_to out, const std::vector<std::string>& args = {},
                        const std::vector<std::string>& extra_environment = {});

// The same for another program of the build, as program_under_test.h names
// it, with a limit of its own.
program_run run_program_file(const char* program, output_to out, std::chrono::seconds limit);

#endif
