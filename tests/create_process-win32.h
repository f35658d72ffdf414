// SPDX-License-Identifier: MIT
// Starting a program from a Windows test.
#ifndef CREATE_PROCESS_WIN32_H
#define CREATE_PROCESS_WIN32_H

#include <windows.h>

#include <cstdio>
#include <string>

// CreateProcessW, tried up to three times where it fails with
// ERROR_INTERNAL_ERROR: wine now and then fails so to start a process on a
// busy machine, before the process runs. Each retry is said on stderr.
inline BOOL create_process(const std::wstring& path, std::wstring command_line,
                           DWORD creation_flags, void* environment, STARTUPINFOW& startup,
                           PROCESS_INFORMATION& process) {
    for (int attempt = 1;; ++attempt) {
        const BOOL started = CreateProcessW(path.c_str(),
                                            command_line.data(),
                                            nullptr,
                                            nullptr,
                                            TRUE,
                                            creation_flags,
                                            environment,
                                            nullptr,
                                            &startup,
                                            &process);
        if (started || GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) {
            return started;
        }
        std::fprintf(stderr, "CreateProcessW failed with ERROR_INTERNAL_ERROR: trying again\n");
    }
}

#endif
