# SPDX-License-Identifier: MIT
# The build that is shipped (SHIPPED_BUILD): the source folder mapped out of
# the debug information, so that two builds of one commit are byte for byte
# the same wherever they are made, and on Linux the hardening Debian builds
# its packages with, as far as the compiler supports it for the target. The
# flags come ahead of the builder's own CFLAGS, CXXFLAGS, CPPFLAGS and
# LDFLAGS, which CMake has read by now and which so win; a builder's
# _FORTIFY_SOURCE level replaces the build's own.
include(CheckCXXSourceCompiles)

set(shipped_flags "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/usr/src/disk-perf-layout")
set(shipped_link_flags "")
if(NOT WIN32)
  # Where the compiler cannot honour a flag for this target it says so, on a
  # function with a buffer to protect, and the check leaves the flag out:
  # stack protection on PA-RISC and Alpha, stack clash protection on
  # PA-RISC, control-flow protection beyond x86, branch protection beyond
  # 64-bit ARM.
  foreach(flag IN ITEMS -fstack-protector-strong -fstack-clash-protection -fcf-protection
                        -mbranch-protection=standard)
    string(MAKE_C_IDENTIFIER "takes${flag}" supported)
    set(CMAKE_REQUIRED_FLAGS "${flag} -Werror")
    check_cxx_source_compiles("int main() { volatile char b[4096]; b[0] = 0; return b[0]; }"
                              ${supported})
    unset(CMAKE_REQUIRED_FLAGS)
    if(${supported})
      string(APPEND shipped_flags " ${flag}")
    endif()
  endforeach()
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" MATCHES "_FORTIFY_SOURCE")
    string(APPEND shipped_flags " -D_FORTIFY_SOURCE=2")
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(shipped_link_flags "-pie -Wl,-z,relro,-z,now")
endif()
string(PREPEND CMAKE_CXX_FLAGS "${shipped_flags} ")
string(PREPEND CMAKE_C_FLAGS "${shipped_flags} ")
string(PREPEND CMAKE_EXE_LINKER_FLAGS "${shipped_link_flags} ")
message(STATUS "Shipped build: ${shipped_flags} ${shipped_link_flags}")
