// SPDX-License-Identifier: MIT
// The report, as the program writes it to a pipe, a file or a failing
// destination, with no console keyboard so that it ends right after it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program_under_test.h"
#include "run_program.h"

namespace {

const char* const labels[] = {
    "sizeof( dp )                   ",
    "sizeof( dp.StorageManagerName )",
    "total size of members          ",
    "",
    "&LARGE_INTEGER BytesRead       ",
    "&LARGE_INTEGER BytesWritten    ",
    "&LARGE_INTEGER ReadTime        ",
    "&LARGE_INTEGER WriteTime       ",
    "&LARGE_INTEGER IdleTime        ",
    "&DWORD ReadCount               ",
    "&DWORD WriteCount              ",
    "&DWORD QueueDepth              ",
    "&DWORD SplitCount              ",
    "&LARGE_INTEGER QueryTime       ",
    "&DWORD StorageDeviceNumber     ",
    "&WCHAR StorageManagerName      ",
};
constexpr size_t line_count = sizeof labels / sizeof labels[0];

// How far each member lies from the one before it: the earlier one's width.
const std::uint64_t address_steps[] = {8, 8, 8, 8, 8, 4, 4, 4, 4, 8, 4};

// Splits text into lines ended by the platform's line end; text after the
// last line end, if any, is returned as a last line of its own.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    const std::string end = text_line_end;
    size_t start = 0;
    for (size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size()) {
        lines.push_back(text.substr(start, at - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start) + " (no line end)");
    }
    return lines;
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The value after the colon of a labelled line.
std::string value_of(const std::string& line) {
    return line.size() > 32 ? line.substr(32) : std::string();
}

// Checks the report line by line; returns the twelve addresses it gives.
std::vector<std::uint64_t> check_report(const std::string& text) {
    const std::vector<std::string> lines = split_lines(text);
    EXPECT_EQ(lines.size(), line_count) << text;
    std::vector<std::uint64_t> addresses;
    for (size_t i = 0; i < lines.size() && i < line_count; ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": \"" + line + "\"");
        if (labels[i][0] == '\0') {
            EXPECT_EQ(line, "");
            continue;
        }
        EXPECT_GE(line.size(), 32U);
        EXPECT_EQ(line.substr(0, 31), labels[i]);
        EXPECT_EQ(line.find(':'), 31U) << "the colon stands in the 32nd column";
        EXPECT_TRUE(all_digits(value_of(line)));
        if (i >= 4 && all_digits(value_of(line))) {
            addresses.push_back(std::strtoull(value_of(line).c_str(), nullptr, 10));
        }
    }
    if (lines.size() >= 3) {
        EXPECT_EQ(value_of(lines[0]), "88");
        EXPECT_EQ(value_of(lines[1]), "16");
        EXPECT_EQ(value_of(lines[2]), "84");
    }
    EXPECT_EQ(addresses.size(), 12U);
    if (!addresses.empty()) {
        EXPECT_EQ(addresses[0] % 8, 0U)
            << "the record is not on its alignment: its first address is " << addresses[0]
            << ", not a multiple of 8";
    }
    for (size_t i = 1; i < addresses.size(); ++i) {
        EXPECT_EQ(addresses[i] - addresses[i - 1], address_steps[i - 1])
            << "from address line " << i << " to the next";
    }
    return addresses;
}

// The report with each address replaced by its distance from the first.
std::string without_addresses(const std::string& text) {
    std::string shape;
    std::uint64_t first = 0;
    const std::vector<std::string> lines = split_lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i < 4) {
            shape += lines[i] + "\n";
            continue;
        }
        const std::uint64_t address = std::strtoull(value_of(lines[i]).c_str(), nullptr, 10);
        if (i == 4) {
            first = address;
        }
        shape += lines[i].substr(0, 32) + "A+" + std::to_string(address - first) + "\n";
    }
    return shape;
}

TEST(Report, IsTheRecordsSizesAndItsMembersAddresses) {
    const program_run run = run_program(output_to::pipe);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::uint64_t> addresses = check_report(run.out);
    if (addresses.size() == 12) {
        EXPECT_NE(addresses[0], 0U);
        EXPECT_EQ(addresses[11] - addresses[0], 68U);
    }
    if (std::string(text_line_end) == "\n") {
        EXPECT_EQ(run.out.find('\r'), std::string::npos) << "a bare line feed ends each line";
    }
}

TEST(Report, ArgumentsAndEnvironmentChangeNothingButTheAddresses) {
    const program_run plain = run_program(output_to::pipe);
    const program_run busy = run_program(
        output_to::pipe,
        {"--help", "-v", "two words", "", "%d%n%s"},
        {"LANG=de_DE.UTF-8", "LC_ALL=C", "POSIXLY_CORRECT=1", "DISK_PERF_LAYOUT=1", "TERM=dumb"});
    EXPECT_EQ(busy.status, 0);
    EXPECT_EQ(busy.err, "");
    check_report(busy.out);
    EXPECT_EQ(without_addresses(busy.out), without_addresses(plain.out));
}

TEST(Report, ToAFileIsExactlySixteenLines) {
    const program_run run = run_program(output_to::file);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    check_report(run.out);
    const std::string end = text_line_end;
    ASSERT_GE(run.out.size(), end.size());
    EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end);
}

TEST(Report, ThatCannotBeWrittenEndsWithStatusOneAndSaysWhy) {
    for (const output_to out : {output_to::failing, output_to::closed}) {
        SCOPED_TRACE(out == output_to::failing ? "a destination that fails"
                                               : "standard output closed");
        const program_run run = run_program(out);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  std::string("disk-perf-layout: cannot write the report: ") +
                      std::strerror(write_error(out)) + text_line_end);
    }
}

// With no console keyboard no key can ever arrive, so there is no wait.
TEST(NoConsoleKeyboard, TheProgramEndsAtOnceWithStatusZero) {
    const auto started = std::chrono::steady_clock::now();
    const program_run run = run_program(output_to::pipe);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(took, std::chrono::seconds(5));
}

// What runs the program ends one that outruns the time limit, and says so,
// so that a program that hangs fails its test instead of holding it.
TEST(RunningAProgram, EndsOneThatOutrunsTheTimeLimitAndSaysSo) {
    const auto started = std::chrono::steady_clock::now();
    program_run run;
    EXPECT_NONFATAL_FAILURE(
        run = run_program_file(never_ending_program, output_to::pipe, std::chrono::seconds(2)),
        "did not end within 2 seconds");
    EXPECT_FALSE(run.exited && run.status == 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

}  // namespace
