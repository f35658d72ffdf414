// SPDX-License-Identifier: MIT
#ifndef LAYOUT_REPORT_H
#define LAYOUT_REPORT_H

// Writes the sizes of the disk performance counters record and the address
// of each of its members to standard output.
void print_layout_report();

#endif
