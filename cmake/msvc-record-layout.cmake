# SPDX-License-Identifier: MIT
# For the Windows builds with clang: the record under MSVC's layout rules.
# clang in MSVC mode (a *-pc-windows-msvc target) compiles the record's
# declaration from the Windows headers with the program's own layout checks,
# so that a layout that differs fails the build. MSVC itself cannot run
# here, and the C++ library does not compile in that mode, so this is one C
# translation unit, only compiled. MinGW-w64's headers take their GCC paths
# only under __GNUC__, and on 32-bit x86 declare CONTEXT only where the
# compiler predefines _X86_, as GCC does; the record's layout is the
# target's, MSVC's, either way.
set(processor ${CMAKE_SYSTEM_PROCESSOR})
set(msvc_defines "")
if(processor STREQUAL "i686")
  set(msvc_defines -D_X86_)
endif()
# The compile, for the tests too (tests/msvc-layout-check.cmake).
set(msvc_layout_compile ${CMAKE_CXX_COMPILER} -x c -std=c11 --target=${processor}-pc-windows-msvc
    -fsyntax-only -fgnuc-version=4.2.1 ${msvc_defines} -Werror
    -isystem ${CMAKE_FIND_ROOT_PATH}/include -I${CMAKE_SOURCE_DIR}/src)
set(checked ${CMAKE_BINARY_DIR}/record_layout_msvc.checked)
add_custom_command(
  OUTPUT ${checked}
  COMMAND ${msvc_layout_compile} ${CMAKE_SOURCE_DIR}/tests/record_layout_msvc.c
  COMMAND ${CMAKE_COMMAND} -E touch ${checked}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/record_layout_msvc.c ${CMAKE_SOURCE_DIR}/src/disk_performance_checks.h
  COMMENT "Checking the record's layout under MSVC's rules (${processor}-pc-windows-msvc)"
  VERBATIM)
add_custom_target(msvc_record_layout ALL DEPENDS ${checked})
