// SPDX-License-Identifier: MIT
// What Windows shows of the program and reads before it starts it: the
// version information of Properties > Details, and the application manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_path-win32.h"
#include "program_under_test.h"

namespace {

// Loads the program's version block afresh for each test. A failed ASSERT in SetUp keeps the test
// body from running, so text() and the tests can rely on a filled block.
class VersionInformation : public ::testing::Test {
protected:
    void SetUp() override {
        DWORD ignored = 0;
        // The first call only tells how many bytes the block needs; the second, below, fills it.
        const DWORD size = GetFileVersionInfoSizeW(program_full_path().c_str(), &ignored);
        ASSERT_GT(size, 0U) << "the program has no version information";
        block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(program_full_path().c_str(), 0, size, block.data()));
    }

    // One of the strings, in U.S. English and Unicode; empty if it is not there.
    std::wstring text(const wchar_t* name) {
        void* value = nullptr;
        UINT length = 0;
        // The block is keyed by language and code page in hexadecimal: 0409, then 04B0, which is
        // 1200, the code page of UTF-16.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        // For a string, the length counts characters, with the terminating null included. Zero has
        // to be caught here, since length - 1 is unsigned and would wrap round to a huge count.
        if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) {
            return L"";
        }
        return std::wstring(static_cast<const wchar_t*>(value), length - 1);
    }

    // VerQueryValueW hands back pointers into this buffer, so it must not be resized or freed
    // while one is in use.
    std::vector<unsigned char> block;
};

TEST_F(VersionInformation, NamesTheProgramItsVersionAndItsLicence) {
    EXPECT_EQ(text(L"ProductName"), L"disk-perf-layout");
    EXPECT_EQ(text(L"FileVersion"), widen(program_version));
    EXPECT_EQ(text(L"ProductVersion"), widen(program_version));
    EXPECT_EQ(text(L"OriginalFilename"), L"disk-perf-layout.exe");
    EXPECT_NE(text(L"FileDescription").find(L"disk performance counters record"),
              std::wstring::npos);
    EXPECT_NE(text(L"LegalCopyright").find(L"MIT License"), std::wstring::npos);

    void* value = nullptr;
    UINT length = 0;
    // The path of a lone backslash selects the fixed, binary part of the block, whose length is in
    // bytes.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // Each DWORD packs two numbers, high word first: 0x00010002 and 0x00030000 give "1.2.3". The
    // fourth number, the low word of dwFileVersionLS, is left out of the comparison.
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, widen(program_version));
    // VFT_APP: its 0x00000001L trips the tidy check of literal suffixes, with
    // no place to say so, inside the Windows headers.
    EXPECT_EQ(fixed->dwFileType, 1U) << "not an application (VFT_APP)";
}

TEST(ApplicationManifest, RunsAsInvokerOnTheWindowsVersionsItKnows) {
    // Mapped as data, the program's resources can be read without running any of its code.
    HMODULE program = LoadLibraryExW(program_full_path().c_str(),
                                     nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr) << GetLastError();
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "the program has no application manifest";
    const char* start = static_cast<const char*>(LockResource(LoadResource(program, found)));
    // The resource is bytes with no promised terminating null, so its size sets the length. The
    // copy must come before FreeLibrary, which unmaps the memory that start points into.
    const std::string manifest(start, SizeofResource(program, found));
    FreeLibrary(program);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    for (const char* windows : {"e2011457-1546-43c5-a5fe-008deee3d3f0",     // Vista
                                "35138b9a-5d96-4fbd-8e2d-a2440225f93a",     // 7
                                "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",     // 8
                                "1f676c76-80e1-4239-95bb-83d0f6d0da78",     // 8.1
                                "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"}) {  // 10 and 11
        // EXPECT rather than ASSERT lets the loop go on, so one run reports every identifier that
        // is absent.
        EXPECT_NE(manifest.find(windows), std::string::npos) << windows;
    }
}

}  // namespace
