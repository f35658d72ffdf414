# SPDX-License-Identifier: MIT
# Install rules and packages: a .deb for Linux builds, a .zip for Windows
# ones. Both come out byte for byte the same from the same sources, wherever,
# whenever and by whomever they are built: the archives take their times from
# the package time below, cpack makes every folder 0755 whatever the
# builder's umask, and strip-nondeterminism then takes out what cpack leaves
# of the builder (see normalize-packages.cmake).
include(GNUInstallDirs)

set(PACKAGE_MAINTAINER "The disk-perf-layout developers <maintainers@disk-perf-layout.example>"
    CACHE STRING "Maintainer of the packages, as Name <address>")

# The package time: the builder's SOURCE_DATE_EPOCH, else the one a release
# tarball carries, else the time of the last commit of this project's own
# checkout (not of a repository it happens to lie in). Configure says which.
set(source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(time_source "SOURCE_DATE_EPOCH")
if(source_date_epoch STREQUAL "" AND EXISTS ${CMAKE_SOURCE_DIR}/source-date-epoch)
  file(STRINGS ${CMAKE_SOURCE_DIR}/source-date-epoch source_date_epoch LIMIT_COUNT 1)
  set(time_source "the release's source-date-epoch file")
endif()
find_package(Git QUIET)
if(source_date_epoch STREQUAL "")
  set(time_source "no time of a commit (no git here)")
  if(GIT_FOUND)
    # git's refusal is read in its untranslated words.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${GIT_EXECUTABLE} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_VARIABLE refused ERROR_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(NOT failed AND top STREQUAL CMAKE_SOURCE_DIR)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                      OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
      set(time_source "the last commit")
    elseif(refused MATCHES "dubious ownership")
      set(time_source "no time of a commit (git refuses a checkout owned by another user)")
    else()
      set(time_source "no time of a commit (not a git checkout of its own)")
    endif()
  endif()
endif()
if(source_date_epoch MATCHES "^[0-9]+$")
  set(builders "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${source_date_epoch})  # what string(TIMESTAMP) shows
  string(TIMESTAMP package_time "%Y-%m-%d %H:%M:%S UTC" UTC)
  # Put back as the builder had it: set and empty is not the same as unset,
  # and clang 19 refuses an empty one.
  if(builders STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${builders}")
  endif()
  set(package_time_said "Package time: ${package_time}, from ${time_source}")
else()
  set(source_date_epoch "")
  string(CONCAT package_time_said "Package time: the time each package is made, from "
                "${time_source} and no SOURCE_DATE_EPOCH; packages differ from build to build")
endif()
if(SHIPPED_BUILD)  # the builds that are packed
  message(STATUS "${package_time_said}")
endif()

install(TARGETS disk-perf-layout RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
  install(FILES LICENSE README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  # The manual, the copyright and the changelog as Debian keeps them.
  find_program(GZIP gzip REQUIRED)
  configure_file(doc/disk-perf-layout.1.in doc/disk-perf-layout.1 @ONLY)
  configure_file(doc/changelog.in doc/changelog @ONLY)
  foreach(document disk-perf-layout.1 changelog)
    add_custom_command(OUTPUT doc/${document}.gz
                       COMMAND ${GZIP} -9nc ${document} > ${document}.gz
                       DEPENDS ${CMAKE_BINARY_DIR}/doc/${document}
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/doc VERBATIM)
  endforeach()
  add_custom_target(documents ALL DEPENDS doc/disk-perf-layout.1.gz doc/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/doc/disk-perf-layout.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The source release, for the dist workflow.
  if(GIT_FOUND)
    add_custom_target(dist
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT_DIR=${CMAKE_BINARY_DIR}
              -DNAME=${PROJECT_NAME}-${PROJECT_VERSION} -DGIT=${GIT_EXECUTABLE} -DGZIP=${GZIP}
              -P ${CMAKE_CURRENT_LIST_DIR}/make-dist.cmake
      VERBATIM)
  endif()
  # A stripped program keeps the compilers' names in .comment, and on some
  # targets an empty .note; Debian's own packages drop both, as dh_strip does.
  if(CMAKE_OBJCOPY)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:disk-perf-layout>\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
  if(CMAKE_CROSSCOMPILING)
    # dpkg-shlibdeps knows only this machine's libraries: cpack reads the
    # dependencies off the program (package-dependencies.cmake).
    set(CPACK_CROSS_PROGRAM "${CMAKE_BINARY_DIR}/disk-perf-layout")
    set(CPACK_CROSS_READELF "${CMAKE_READELF}")
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()

set(CPACK_PACKAGE_NAME disk-perf-layout)
set(CPACK_PACKAGE_VENDOR "The disk-perf-layout developers")
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show how the disk performance counters record lies in memory")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A console diagnostic for the layout of the Windows disk performance\n"
    "counters record, DISK_PERFORMANCE. It prints the record's size, the size\n"
    "of its name member, the sum of the sizes of its twelve members and the\n"
    "address of every member of one instance, then waits until a key is\n"
    "pressed at the console keyboard, without reading it.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_DATE_EPOCH "${source_date_epoch}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/normalize-packages.cmake)
include(CPack)
# The source release is the dist workflow's, made by git from the commit:
# CPack's own would pack whatever lies in the source folder, build folders
# and all. Without its configuration file there is no package_source target.
file(REMOVE ${CPACK_SOURCE_OUTPUT_CONFIG_FILE})
