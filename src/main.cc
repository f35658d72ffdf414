// SPDX-License-Identifier: MIT
// disk-perf-layout: shows how the disk performance counters record lies in
// memory, then holds the console until a key is pressed.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/keystroke.h"
#include "layout_report.h"

namespace {

// The report is the program's only product: one that did not reach its
// destination (standard output closed, a full disk) is a failure, not a run.
int report_status() {
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout)) {
        return 0;
    }
    std::fprintf(
        stderr, "disk-perf-layout: cannot write the report: %s%c", std::strerror(error), 10);
    return 1;
}

}  // namespace

int main() {
    print_layout_report();
    const int status = report_status();
    wait_for_keystroke();
    return status;
}
