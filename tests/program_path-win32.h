// SPDX-License-Identifier: MIT
// Where the Windows tests find the program, and the other programs of the
// build: beside the test program itself, by their full wide paths, as the
// Windows API wants them.
#ifndef PROGRAM_PATH_WIN32_H
#define PROGRAM_PATH_WIN32_H

#include <windows.h>

#include <string>

#include "program_under_test.h"

// ASCII text as a wide string.
inline std::wstring widen(const std::string& text) {
    std::wstring wide;
    for (const unsigned char c : text) {
        wide += static_cast<wchar_t>(c);
    }
    return wide;
}

// The product, or another program of the build by its file name.
inline std::wstring program_full_path(const char* file_name = program_file_name) {
    wchar_t own[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::wstring path(own, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + widen(file_name);
}

#endif
