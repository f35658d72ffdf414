# SPDX-License-Identifier: MIT
# Read before project(), so before anything is detected or cached: a preset
# whose compiler, emulator, libraries or tools are missing stops here with one
# line that names them and the Debian packages to install, and a rerun once
# they are installed starts clean, in the same build folder.
set(missing_programs "")
set(missing_packages "")
macro(require program package)
  unset(found)  # find_program does not look again for a variable already found
  find_program(found ${program} NO_CACHE)
  if(NOT found)
    list(APPEND missing_programs ${program})
    list(APPEND missing_packages ${package})
  endif()
endmacro()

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

if(CMAKE_TOOLCHAIN_FILE MATCHES "mingw-w64")
  string(REGEX REPLACE "-.*" "" processor "${CROSS_TRIPLE}")
  string(REPLACE "_" "-" processor "${processor}")
  require(${CROSS_TRIPLE}-g++-posix g++-mingw-w64-${processor})
  if(CROSS_COMPILER STREQUAL "clang")
    require(clang++ clang)
    require(ld.lld lld)
  endif()
  require(wine "wine wine32 wine64 (after dpkg --add-architecture i386 && apt-get update)")
elseif(CROSS_TRIPLE)
  string(REPLACE "_" "-" package "g++-${CROSS_TRIPLE}")
  require(${CROSS_TRIPLE}-g++ ${package})
  if(CROSS_COMPILER STREQUAL "clang")
    require(clang++ clang)
  endif()
  if(CROSS_QEMU)
    require(${CROSS_QEMU} qemu-user)
  elseif(CROSS_TRIPLE STREQUAL "i686-linux-gnu" AND
         (NOT EXISTS /lib/ld-linux.so.2 OR NOT EXISTS /usr/lib/i386-linux-gnu/libstdc++.so.6))
    # Run here natively, by the 32-bit x86 loader and libraries of this machine.
    list(APPEND missing_programs "32-bit x86 libraries")
    list(APPEND missing_packages "libc6:i386 libstdc++6:i386 (after dpkg --add-architecture i386 && apt-get update)")
  endif()
endif()

if(missing_programs)
  list(REMOVE_DUPLICATES missing_packages)
  list(JOIN missing_programs ", " programs)
  list(JOIN missing_packages " " packages)
  message(FATAL_ERROR "No ${programs} here: apt-get install ${packages}")
endif()
