# SPDX-License-Identifier: MIT
# Linux on another processor with one of Debian's cross compilers, named by
# its target triple in CROSS_TRIPLE (i686-linux-gnu, aarch64-linux-gnu, ...).
# Where the processor cannot run here natively, CROSS_QEMU names the qemu-user
# emulator that runs the programs, with the cross libraries as its prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_TRIPLE CROSS_QEMU)
if(CROSS_QEMU)
  find_program(QEMU ${CROSS_QEMU} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU} -L /usr/${CROSS_TRIPLE})
endif()
