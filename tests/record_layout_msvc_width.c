/* SPDX-License-Identifier: MIT */
/* Not a part of the program: the record as the Windows headers declare it
 * but for the width of one member, StorageDeviceNumber's, which the test
 * names in STORAGE_DEVICE_NUMBER. As DWORD it is the real record, and the
 * program's layout checks must pass under MSVC's rules; as LARGE_INTEGER it
 * is four bytes wider, StorageManagerName moves from 68 to 72 while the size
 * and alignment stay 88 and 8, and only the offset checks can tell. */
#ifndef _MSC_VER
#error "for a *-pc-windows-msvc target: MSVC's layout rules are the point"
#endif

#include <windef.h>

typedef struct {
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
    STORAGE_DEVICE_NUMBER StorageDeviceNumber;
    WCHAR StorageManagerName[8];
} DISK_PERFORMANCE;

#include "disk_performance_checks.h"
