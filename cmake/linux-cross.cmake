# SPDX-License-Identifier: MIT
# Linux on another processor, by its target triple in CROSS_TRIPLE
# (i686-linux-gnu, aarch64-linux-gnu, ...): with Debian's cross compiler for
# it, or with clang when CROSS_COMPILER is clang, which uses that cross
# compiler's libraries. Where the processor cannot run here natively,
# CROSS_QEMU names the qemu-user emulator that runs the programs, with the
# cross libraries as its prefix. check-tools.cmake names what is missing.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_TRIPLE CROSS_QEMU CROSS_COMPILER)

if(CROSS_COMPILER STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${CROSS_TRIPLE})
  set(CMAKE_CXX_COMPILER_TARGET ${CROSS_TRIPLE})
else()
  set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)
endif()
if(CROSS_QEMU)
  find_program(qemu ${CROSS_QEMU} NO_CACHE REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu} -L /usr/${CROSS_TRIPLE})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
