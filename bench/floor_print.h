/* SPDX-License-Identifier: MIT */
/* The least a program can do for the report: the same sixteen lines, one
 * printf each. */
#ifndef FLOOR_PRINT_H
#define FLOOR_PRINT_H

#include <stdint.h>
#include <stdio.h>

/* Prints the size of a record and the addresses of its members, taken from one local instance
   whose contents are neither set nor read. */
struct record {
    /* The explicit alignment keeps the layout the same where a 64-bit integer would otherwise
       align to 4, as on 32-bit x86 Linux; without it the struct would take 84 bytes there, not 88. */
    _Alignas(8) int64_t big[5];
    uint32_t counts[4];
    _Alignas(8) int64_t query_time;
    uint32_t device;
    uint16_t name[8];
};

static void print_report(void) {
    struct record r;
    printf("sizeof( dp )                   :%d\n", (int)sizeof r);
    printf("sizeof( dp.StorageManagerName ):%d\n", (int)sizeof r.name);
    /* The members' 40 + 16 + 8 + 4 + 16 bytes, written as a literal, so a changed member needs it
       changed by hand; sizeof r is 88, with 4 bytes of padding after name. */
    printf("total size of members          :%d\n\n", 84);
    printf("&LARGE_INTEGER BytesRead       :%lu\n", (unsigned long)(uintptr_t)&r.big[0]);
    printf("&LARGE_INTEGER BytesWritten    :%lu\n", (unsigned long)(uintptr_t)&r.big[1]);
    printf("&LARGE_INTEGER ReadTime        :%lu\n", (unsigned long)(uintptr_t)&r.big[2]);
    printf("&LARGE_INTEGER WriteTime       :%lu\n", (unsigned long)(uintptr_t)&r.big[3]);
    printf("&LARGE_INTEGER IdleTime        :%lu\n", (unsigned long)(uintptr_t)&r.big[4]);
    printf("&DWORD ReadCount               :%lu\n", (unsigned long)(uintptr_t)&r.counts[0]);
    printf("&DWORD WriteCount              :%lu\n", (unsigned long)(uintptr_t)&r.counts[1]);
    printf("&DWORD QueueDepth              :%lu\n", (unsigned long)(uintptr_t)&r.counts[2]);
    printf("&DWORD SplitCount              :%lu\n", (unsigned long)(uintptr_t)&r.counts[3]);
    printf("&LARGE_INTEGER QueryTime       :%lu\n", (unsigned long)(uintptr_t)&r.query_time);
    printf("&DWORD StorageDeviceNumber     :%lu\n", (unsigned long)(uintptr_t)&r.device);
    printf("&WCHAR StorageManagerName      :%lu\n", (unsigned long)(uintptr_t)&r.name[0]);
}

#endif
