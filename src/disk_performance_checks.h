/* SPDX-License-Identifier: MIT */
/* The layout every target must give the disk performance counters record:
 * 88 bytes, 8-byte aligned, no fill between members. Read after the record's
 * declaration, by the program and by the check of the Windows headers under
 * MSVC's layout rules, which is C. */
#ifndef DISK_PERFORMANCE_CHECKS_H
#define DISK_PERFORMANCE_CHECKS_H

#include <stddef.h>
#ifndef __cplusplus
#include <assert.h>   /* static_assert */
#include <stdalign.h> /* alignof */
#endif

static_assert(sizeof(DISK_PERFORMANCE) == 88, "DISK_PERFORMANCE must be 88 bytes");
static_assert(alignof(DISK_PERFORMANCE) == 8, "DISK_PERFORMANCE must be 8-byte aligned");
static_assert(sizeof(LARGE_INTEGER) == 8 && alignof(LARGE_INTEGER) == 8,
              "LARGE_INTEGER must be 8 bytes, 8-byte aligned");
static_assert(sizeof(DWORD) == 4, "DWORD must be 4 bytes");
static_assert(sizeof(WCHAR) == 2, "WCHAR must be 2 bytes");
static_assert(sizeof(((DISK_PERFORMANCE*)0)->StorageManagerName) == 16,
              "StorageManagerName must hold 8 WCHARs");

static_assert(offsetof(DISK_PERFORMANCE, BytesRead) == 0, "BytesRead offset");
static_assert(offsetof(DISK_PERFORMANCE, BytesWritten) == 8, "BytesWritten offset");
static_assert(offsetof(DISK_PERFORMANCE, ReadTime) == 16, "ReadTime offset");
static_assert(offsetof(DISK_PERFORMANCE, WriteTime) == 24, "WriteTime offset");
static_assert(offsetof(DISK_PERFORMANCE, IdleTime) == 32, "IdleTime offset");
static_assert(offsetof(DISK_PERFORMANCE, ReadCount) == 40, "ReadCount offset");
static_assert(offsetof(DISK_PERFORMANCE, WriteCount) == 44, "WriteCount offset");
static_assert(offsetof(DISK_PERFORMANCE, QueueDepth) == 48, "QueueDepth offset");
static_assert(offsetof(DISK_PERFORMANCE, SplitCount) == 52, "SplitCount offset");
static_assert(offsetof(DISK_PERFORMANCE, QueryTime) == 56, "QueryTime offset");
static_assert(offsetof(DISK_PERFORMANCE, StorageDeviceNumber) == 64, "StorageDeviceNumber offset");
static_assert(offsetof(DISK_PERFORMANCE, StorageManagerName) == 68, "StorageManagerName offset");

#endif
