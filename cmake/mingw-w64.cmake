# SPDX-License-Identifier: MIT
# Windows with Debian's MinGW-w64 cross tools for the target triple in
# CROSS_TRIPLE (i686-w64-mingw32, x86_64-w64-mingw32): its GCC in the POSIX
# thread model, which GoogleTest needs, or clang with lld when CROSS_COMPILER
# is clang, with MinGW-w64's headers and C runtime and that GCC's C++
# library. Programs are linked statically, so they run on a bare Windows
# without MinGW's DLLs; here they run under wine.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${CROSS_TRIPLE}")
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_TRIPLE CROSS_COMPILER)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

if(CROSS_COMPILER STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${CROSS_TRIPLE})
  set(CMAKE_CXX_COMPILER_TARGET ${CROSS_TRIPLE})
  # clang does not take Debian's folder of GCC's libraries, 12-posix, for a
  # GCC installation: its C++ headers and libraries are named here.
  execute_process(COMMAND ${CROSS_TRIPLE}-g++-posix -print-file-name=libstdc++.a
                  OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(gcc_libraries "${libstdcxx}" DIRECTORY)
  set(headers ${gcc_libraries}/include/c++)
  if(NOT CMAKE_CXX_FLAGS_INIT MATCHES "stdlib[+][+]-isystem")  # this file is read more than once
    string(APPEND CMAKE_CXX_FLAGS_INIT " -stdlib++-isystem ${headers}"
           " -stdlib++-isystem ${headers}/${CROSS_TRIPLE} -stdlib++-isystem ${headers}/backward")
  endif()
  # The C++ library of GCC's POSIX thread model needs winpthreads, which that
  # GCC links by itself; lld takes archives in any order.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -fuse-ld=lld -L${gcc_libraries} -lpthread")
  # The MinGW-w64 binutils, as GCC's build uses them.
  foreach(tool AR RANLIB STRIP NM OBJDUMP OBJCOPY)
    string(TOLOWER ${tool} name)
    find_program(CMAKE_${tool} ${CROSS_TRIPLE}-${name} REQUIRED)
  endforeach()
else()
  set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++-posix)
endif()
set(CMAKE_RC_COMPILER ${CROSS_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(WINE wine NO_CACHE REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE})
