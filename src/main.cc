// SPDX-License-Identifier: MIT
// disk-perf-layout: shows how the disk performance counters record lies in
// memory, then holds the console until a key is pressed.
#include <cstdio>

#include "console/keystroke.h"
#include "layout_report.h"

namespace {

// The report is the program's only product: one that did not reach its
// destination (standard output closed, a full disk) is a failure, not a run.
// errno still holds why: the failed flush's, or the last failed write's.
int report_status() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
        return 0;
    }
    std::perror("disk-perf-layout: cannot write the report");
    return 1;
}

}  // namespace

int main() {
    print_layout_report();
    const int status = report_status();
    wait_for_keystroke();
    return console_keyboard_failed() ? 1 : status;
}
