# SPDX-License-Identifier: MIT
# Read by cpack before it makes the .deb of another architecture, whose
# Depends dpkg-shlibdeps cannot compute: it knows only this machine's
# libraries. They come from the program itself: the C library it links (and
# its dynamic loader, which comes with it), by Debian's name for it on that
# architecture (libc6, or libc6.1 on Alpha), from the newest of its symbol
# versions that the program needs. The program
# is linked with --as-needed, so that nothing else is there; anything else
# stops the package, since no name for it is known here.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_CROSS_PROGRAM)
  return()
endif()
set(ENV{LC_ALL} C)  # readelf's words, untranslated
execute_process(COMMAND ${CPACK_CROSS_READELF} --dynamic --version-info ${CPACK_CROSS_PROGRAM}
                OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" libraries "${elf}")
list(TRANSFORM libraries REPLACE "Shared library: \\[(.+)\\]" "\\1")
set(package "")
foreach(library IN LISTS libraries)
  if(library MATCHES "^ld[-.]")
    continue()  # the dynamic loader, which comes with the C library
  elseif(library MATCHES "^lib[cm]\\.so\\.6$")
    set(package libc6)
  elseif(library MATCHES "^lib[cm]\\.so\\.6\\.1$")
    set(package libc6.1)
  else()
    message(FATAL_ERROR "the program needs ${library}, for which no Debian package is known here")
  endif()
endforeach()
if(package STREQUAL "")
  message(FATAL_ERROR "the program links no C library: ${elf}")
endif()
string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${elf}")
set(newest 2.0)
foreach(version IN LISTS versions)
  string(REPLACE "Name: GLIBC_" "" version "${version}")
  if(version VERSION_GREATER newest)
    set(newest ${version})
  endif()
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${package} (>= ${newest})")
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}, from ${libraries}")
