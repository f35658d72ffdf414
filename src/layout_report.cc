// SPDX-License-Identifier: MIT
#include "layout_report.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "disk_performance.h"

namespace {

// An address as an unsigned number of its full width. The labels' "%d"
// would cut 64-bit addresses and turn 32-bit ones above 2^31 negative.
// (Not a pointer to const: compilers take that for a read of the member.)
template <typename Member>
std::uintptr_t address_of(Member* member) {
    return reinterpret_cast<std::uintptr_t>(member);
}

}  // namespace

void print_layout_report() {
    DISK_PERFORMANCE dp;  // only measured: never filled, written or read

    int total = 0;
    total += static_cast<int>(sizeof dp.BytesRead);
    total += static_cast<int>(sizeof dp.BytesWritten);
    total += static_cast<int>(sizeof dp.ReadTime);
    total += static_cast<int>(sizeof dp.WriteTime);
    total += static_cast<int>(sizeof dp.IdleTime);
    total += static_cast<int>(sizeof dp.ReadCount);
    total += static_cast<int>(sizeof dp.WriteCount);
    total += static_cast<int>(sizeof dp.QueueDepth);
    total += static_cast<int>(sizeof dp.SplitCount);
    total += static_cast<int>(sizeof dp.QueryTime);
    total += static_cast<int>(sizeof dp.StorageDeviceNumber);
    total += static_cast<int>(sizeof dp.StorageManagerName);

    // Line ends go through "%c" as code 10, so a text stream writes each in
    // the platform's own form.
    std::printf("sizeof( dp )                   :%d%c", static_cast<int>(sizeof dp), 10);
    std::printf(
        "sizeof( dp.StorageManagerName ):%d%c", static_cast<int>(sizeof dp.StorageManagerName), 10);
    std::printf("total size of members          :%d%c%c", total, 10, 10);
    std::printf("&LARGE_INTEGER BytesRead       :%" PRIuPTR "%c", address_of(&dp.BytesRead), 10);
    std::printf("&LARGE_INTEGER BytesWritten    :%" PRIuPTR "%c", address_of(&dp.BytesWritten), 10);
    std::printf("&LARGE_INTEGER ReadTime        :%" PRIuPTR "%c", address_of(&dp.ReadTime), 10);
    std::printf("&LARGE_INTEGER WriteTime       :%" PRIuPTR "%c", address_of(&dp.WriteTime), 10);
    std::printf("&LARGE_INTEGER IdleTime        :%" PRIuPTR "%c", address_of(&dp.IdleTime), 10);
    std::printf("&DWORD ReadCount               :%" PRIuPTR "%c", address_of(&dp.ReadCount), 10);
    std::printf("&DWORD WriteCount              :%" PRIuPTR "%c", address_of(&dp.WriteCount), 10);
    std::printf("&DWORD QueueDepth              :%" PRIuPTR "%c", address_of(&dp.QueueDepth), 10);
    std::printf("&DWORD SplitCount              :%" PRIuPTR "%c", address_of(&dp.SplitCount), 10);
    std::printf("&LARGE_INTEGER QueryTime       :%" PRIuPTR "%c", address_of(&dp.QueryTime), 10);
    std::printf(
        "&DWORD StorageDeviceNumber     :%" PRIuPTR "%c", address_of(&dp.StorageDeviceNumber), 10);
    std::printf("&WCHAR StorageManagerName      :%" PRIuPTR "%c",
                address_of(&dp.StorageManagerName[0]),
                10);
}
