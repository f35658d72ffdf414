# SPDX-License-Identifier: MIT
# Run by cpack once it has made the packages. cpack gives a .deb's folders
# the modes the builder's umask leaves, and counts its Installed-Size from
# the sizes the build folder's file system gives folders; each .deb is
# unpacked here and packed again by dpkg-deb with every folder 0755, every
# file and folder at the package time, and Installed-Size as dpkg-gencontrol
# counts it: a file's size in KiB rounded up, one KiB for each other entry.
# cpack writes into a .zip the builder's time zone, uid and gid, and the
# order in which the file system lists a folder; strip-nondeterminism, made
# for this, sets all of it the same for every builder, and the times to the
# package time, in the .deb's ar archive too.
find_program(STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT STRIP_NONDETERMINISM)
  message(FATAL_ERROR "No strip-nondeterminism here: apt-get install strip-nondeterminism")
endif()
set(timestamp "")
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(timestamp --timestamp $ENV{SOURCE_DATE_EPOCH})
endif()

function(pack_again deb)
  find_program(DPKG_DEB dpkg-deb REQUIRED)
  find_program(TOUCH touch REQUIRED)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true ${tree}/*)
  set(size 0)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry} AND NOT IS_SYMLINK ${entry})
      file(CHMOD ${entry} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
    if(entry MATCHES "^${tree}/DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK ${entry} OR IS_DIRECTORY ${entry})
      math(EXPR size "${size} + 1")
    else()
      file(SIZE ${entry} bytes)
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(CHMOD ${tree} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    list(APPEND entries ${tree})
    execute_process(COMMAND ${TOUCH} --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} ${entries}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(type zip)
  if(package MATCHES "\\.deb$")
    pack_again(${package})
    set(type ar --normalizers=+ar)  # a .deb is an ar archive; that normalizer is off by default
  endif()
  execute_process(COMMAND ${STRIP_NONDETERMINISM} --type ${type} ${timestamp} ${package}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
