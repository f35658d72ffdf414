// SPDX-License-Identifier: MIT
// The disk performance counters record, from the Windows headers or, where
// there are none, from the project's own declaration, and the layout every
// target must give it.
#ifndef DISK_PERFORMANCE_H
#define DISK_PERFORMANCE_H

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include "disk_performance_posix.h"
#endif

#include "disk_performance_checks.h"

#endif
