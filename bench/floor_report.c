/* SPDX-License-Identifier: MIT */
/* The least a program can do for the report: the same sixteen lines, one
 * printf each, and the end. It is what the product is measured against with
 * no console. */
#include "floor_print.h"

int main(void) {
    print_report();
    return 0;
}
