# SPDX-License-Identifier: MIT
# Windows with Debian's MinGW-w64 cross compiler for the target triple in
# CROSS_TRIPLE (i686-w64-mingw32, x86_64-w64-mingw32), in its POSIX thread
# model, which GoogleTest needs. Programs are linked statically, so they run
# on a bare Windows without MinGW's DLLs; here they run under wine.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${CROSS_TRIPLE}")
set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CROSS_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_TRIPLE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
find_program(WINE wine NO_CACHE REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE})
