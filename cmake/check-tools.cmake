# SPDX-License-Identifier: MIT
# Read before project(), so before anything is detected or cached: a cross
# build whose compiler or emulator is missing stops here with one line that
# names the Debian package to install, and a rerun once it is installed
# starts clean.
if(NOT CROSS_TRIPLE)
  return()
endif()
function(require program package)
  find_program(found ${program} NO_CACHE)
  if(NOT found)
    message(FATAL_ERROR "No ${program} here: apt-get install ${package}")
  endif()
endfunction()

if(CMAKE_TOOLCHAIN_FILE MATCHES "mingw-w64")
  string(REGEX REPLACE "-.*" "" processor "${CROSS_TRIPLE}")
  string(REPLACE "_" "-" processor "${processor}")
  require(${CROSS_TRIPLE}-g++-posix g++-mingw-w64-${processor})
  require(wine "wine wine32 wine64 (after dpkg --add-architecture i386 && apt-get update)")
else()
  string(REPLACE "_" "-" package "g++-${CROSS_TRIPLE}")
  require(${CROSS_TRIPLE}-g++ ${package})
  if(CROSS_COMPILER STREQUAL "clang")
    require(clang++ clang)
  endif()
  if(CROSS_QEMU)
    require(${CROSS_QEMU} qemu-user)
  endif()
endif()
