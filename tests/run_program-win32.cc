// SPDX-License-Identifier: MIT
#include "run_program.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "create_process-win32.h"
#include "program_path-win32.h"
#include "program_under_test.h"

// Runs a program of the build as a child process and hands back its output, its error text and its
// exit code. Both public functions resolve a full path and go through run(), which builds the
// command line and the environment block, opens the pipes or a temporary file, starts the child,
// drains the pipes on threads while the time limit runs, and reads the exit code once the child is
// gone. The parent has to close its copies of the write ends after the start, or the reading
// threads would never see the end of their pipes.
const char* const text_line_end = "\r\n";

// A pipe whose reader has gone refuses the write with ERROR_NO_DATA, which
// the C runtime reports as EINVAL.
int write_error(output_to out) {
    return out == output_to::failing ? EINVAL : EBADF;
}

namespace {

// One argument, quoted so that the C runtime's parser hands it over unchanged.
std::wstring quoted(const std::wstring& arg) {
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // Backslashes before a quote are doubled and one more escapes the quote itself: a\"b,
            // with one backslash, becomes a\\\"b with three, which the parser turns back into one
            // and a literal quote.
            text.append((backslashes * 2) + 1, L'\\');
            backslashes = 0;
        } else {
            // Elsewhere backslashes stand for themselves and go out undoubled, so C:\dir keeps its
            // single one.
            text.append(backslashes, L'\\');
            backslashes = 0;
        }
        if (c != L'\\') {
            text += c;
        }
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

// A pipe ends with a failed ReadFile once its last write handle is closed, a file with a
// successful read of 0 bytes; the loop stops at either.
std::string read_all(HANDLE from) {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        text.append(buffer, n);
    }
    return text;
}

// CreatePipe and CreateFileW with null security attributes give handles a child does not inherit.
// Only the child's own ends are marked, so the read ends stay with the parent.
HANDLE inheritable(HANDLE handle) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

program_run run(const std::wstring& path, output_to out, const std::vector<std::string>& args,
                const std::vector<std::string>& extra_environment, std::chrono::seconds limit) {
    program_run run;
    std::wstring command_line = quoted(path);
    for (const std::string& arg : args) {
        command_line += L" " + quoted(widen(arg));
    }

    // A Unicode environment block: each variable ends with a null and one more null ends the
    // block, as in A=1, null, B=2, null, null.
    std::wstring environment;
    wchar_t* inherited = GetEnvironmentStringsW();
    for (const wchar_t* variable = inherited; *variable != L'\0';
         variable += wcslen(variable) + 1) {
        environment.append(variable, wcslen(variable) + 1);
    }
    FreeEnvironmentStringsW(inherited);
    for (const std::string& variable : extra_environment) {
        environment += widen(variable);
        environment += L'\0';
    }
    environment += L'\0';

    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    wchar_t file_name[MAX_PATH] = L"";
    EXPECT_TRUE(CreatePipe(&err_read, &err_write, nullptr, 1 << 16));
    if (out == output_to::pipe || out == output_to::failing) {
        EXPECT_TRUE(CreatePipe(&out_read, &out_write, nullptr, 1 << 16));
        if (out == output_to::failing) {
            // Nobody will read: every write to the pipe fails.
            CloseHandle(out_read);
            out_read = nullptr;
        }
    } else if (out == output_to::file) {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        GetTempFileNameW(folder, L"dpl", 0, file_name);
        out_write = CreateFileW(file_name,
                                GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ,
                                nullptr,
                                CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY,
                                nullptr);
        EXPECT_NE(out_write, INVALID_HANDLE_VALUE);
    }
    HANDLE null_input = CreateFileW(L"NUL",
                                    GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr,
                                    OPEN_EXISTING,
                                    0,
                                    nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(null_input);
    startup.hStdOutput = out_write != nullptr ? inheritable(out_write) : INVALID_HANDLE_VALUE;
    startup.hStdError = inheritable(err_write);
    PROCESS_INFORMATION process{};
    // A detached process has no console: no console keyboard to wait on.
    const BOOL started = create_process(path,
                                        command_line,
                                        DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT,
                                        environment.data(),
                                        startup,
                                        process);
    EXPECT_TRUE(started) << "CreateProcessW failed: " << GetLastError();
    CloseHandle(null_input);
    CloseHandle(err_write);
    // The file's handle stays open, since the output is read back through it after the child has
    // ended.
    if (out != output_to::file && out_write != nullptr) {
        CloseHandle(out_write);
    }
    if (!started) {
        return run;
    }

    // The pipes are read while the limit runs: a program that never ends
    // never closes them.
    std::thread out_reader;
    if (out == output_to::pipe) {
        out_reader = std::thread([&run, out_read] { run.out = read_all(out_read); });
    }
    std::thread err_reader([&run, err_read] { run.err = read_all(err_read); });
    const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit_ms)) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the program did not end within " << limit.count() << " seconds";
        TerminateProcess(process.hProcess, 255);
        // TerminateProcess only starts the ending; the second wait makes sure that the process is
        // gone and its pipe handles are closed before the joins.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    // The readers write into run and use the read ends, so each is joined before its handle is
    // closed and before run is returned.
    if (out_reader.joinable()) {
        out_reader.join();
        CloseHandle(out_read);
    }
    err_reader.join();
    CloseHandle(err_read);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // A child ended by the limit counts as exited too; its status of 255 tells it from a success.
    run.exited = true;
    run.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    if (out == output_to::file) {
        // The child's inherited handle shares this one's file position, which now stands after
        // what it wrote, so reading starts with a rewind.
        SetFilePointer(out_write, 0, nullptr, FILE_BEGIN);
        run.out = read_all(out_write);
        CloseHandle(out_write);
        DeleteFileW(file_name);
    }
    return run;
}

}  // namespace

program_run run_program(output_to out, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_environment) {
    return run(program_full_path(), out, args, extra_environment, program_time_limit);
}

program_run run_program_file(const char* program, output_to out, std::chrono::seconds limit) {
    return run(program_full_path(program), out, {}, {}, limit);
}
