# SPDX-License-Identifier: MIT
# Read before project(), so before anything is detected or cached: a preset
# whose compiler, emulator, libraries or tools are missing stops here with one
# line that names the Debian package to install, and a rerun once it is
# installed starts clean, in the same build folder.
function(require program package)
  find_program(found ${program} NO_CACHE)
  if(NOT found)
    message(FATAL_ERROR "No ${program} here: apt-get install ${package}")
  endif()
endfunction()

# A compiler or a launcher named without a path, as the clang and valgrind
# presets name theirs.
foreach(program IN ITEMS "${CMAKE_CXX_COMPILER}" "${CMAKE_C_COMPILER}")
  if(program MATCHES "^clang")
    require(${program} clang)
  endif()
endforeach()
if(PROGRAM_LAUNCHER)
  list(GET PROGRAM_LAUNCHER 0 launcher)
  if(NOT IS_ABSOLUTE "${launcher}")
    require(${launcher} ${launcher})
  endif()
endif()

# What a preset's workflow needs besides, as program:package pairs: the
# packagers' tools, the benchmark's.
foreach(tool IN LISTS REQUIRED_TOOLS)
  string(REPLACE ":" ";" tool "${tool}")
  require(${tool})
endforeach()

if(NOT CROSS_TRIPLE)
  return()
endif()
if(CMAKE_TOOLCHAIN_FILE MATCHES "mingw-w64")
  string(REGEX REPLACE "-.*" "" processor "${CROSS_TRIPLE}")
  string(REPLACE "_" "-" processor "${processor}")
  require(${CROSS_TRIPLE}-g++-posix g++-mingw-w64-${processor})
  require(wine "wine wine32 wine64 (after dpkg --add-architecture i386 && apt-get update)")
  return()
endif()
string(REPLACE "_" "-" package "g++-${CROSS_TRIPLE}")
require(${CROSS_TRIPLE}-g++ ${package})
if(CROSS_COMPILER STREQUAL "clang")
  require(clang++ clang)
endif()
if(CROSS_QEMU)
  require(${CROSS_QEMU} qemu-user)
elseif(CROSS_TRIPLE STREQUAL "i686-linux-gnu")
  # Run here natively, by the 32-bit x86 loader and libraries of this machine.
  if(NOT EXISTS /lib/ld-linux.so.2 OR NOT EXISTS /usr/lib/i386-linux-gnu/libstdc++.so.6)
    message(FATAL_ERROR "No 32-bit x86 libraries here: dpkg --add-architecture i386 && "
                        "apt-get update && apt-get install libc6:i386 libstdc++6:i386")
  endif()
endif()
