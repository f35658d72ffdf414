/* SPDX-License-Identifier: MIT */
/* Not a part of the program: the record as the Windows headers declare it,
 * compiled by clang in MSVC mode (cmake/msvc-record-layout.cmake), so that
 * MSVC's own layout rules lay it out. A layout that differs from the one the
 * program needs fails the build. */
#ifndef _MSC_VER
#error "for a *-pc-windows-msvc target: MSVC's layout rules are the point"
#endif

#include <windef.h>
#include <winioctl.h>

#include "disk_performance_checks.h"
