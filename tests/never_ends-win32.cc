// SPDX-License-Identifier: MIT
// A program that never ends on its own, for the test that the helper which
// runs programs ends one by its time limit.
#include <windows.h>

int main() {
    for (;;) {
        Sleep(INFINITE);
    }
}
