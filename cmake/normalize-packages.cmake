# SPDX-License-Identifier: MIT
# Run by cpack once it has made the packages. cpack writes into a .zip the
# builder's time zone, uid and gid, and the order in which the file system
# lists a folder, and gives a .deb's members the modes the builder's umask
# leaves; strip-nondeterminism, made for this, sets all of it the same for
# every builder, and the times to the package time.
find_program(STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT STRIP_NONDETERMINISM)
  message(FATAL_ERROR "No strip-nondeterminism here: apt-get install strip-nondeterminism")
endif()
set(timestamp "")
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(timestamp --timestamp $ENV{SOURCE_DATE_EPOCH})
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(type zip)
  if(package MATCHES "\\.deb$")
    set(type ar --normalizers=+ar)  # a .deb is an ar archive; that normalizer is off by default
  endif()
  execute_process(COMMAND ${STRIP_NONDETERMINISM} --type ${type} ${timestamp} ${package}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
