// SPDX-License-Identifier: MIT
// The record and its types for targets without the Windows headers, declared
// with the widths and alignment the Windows programming interface gives them.
#ifndef DISK_PERFORMANCE_POSIX_H
#define DISK_PERFORMANCE_POSIX_H

#include <cstdint>

// A struct rather than a bare int64_t: 32-bit x86 System V aligns a 64-bit
// integer inside a record to 4 bytes, which would shrink the record to 84.
struct alignas(8) LARGE_INTEGER {
    std::int64_t QuadPart;
};

typedef std::uint32_t DWORD;

// A UTF-16 code unit, as on Windows; wchar_t is 32 bits on most POSIX targets.
typedef char16_t WCHAR;

struct DISK_PERFORMANCE {
    LARGE_INTEGER BytesRead;
    LARGE_INTEGER BytesWritten;
    LARGE_INTEGER ReadTime;
    LARGE_INTEGER WriteTime;
    LARGE_INTEGER IdleTime;
    DWORD ReadCount;
    DWORD WriteCount;
    DWORD QueueDepth;
    DWORD SplitCount;
    LARGE_INTEGER QueryTime;
    DWORD StorageDeviceNumber;
    WCHAR StorageManagerName[8];
};

#endif
