# SPDX-License-Identifier: MIT
# Install rules and packages: a .deb for Linux builds, a .zip for Windows
# ones. Both come out byte for byte the same from the same sources, wherever
# and whenever they are built: the archives take their times from
# SOURCE_DATE_EPOCH, which defaults to the time of the last commit.
include(GNUInstallDirs)

set(PACKAGE_MAINTAINER "The disk-perf-layout developers <maintainers@disk-perf-layout.example>"
    CACHE STRING "Maintainer of the packages, as Name <address>")

set(source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(source_date_epoch STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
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
  # A stripped program keeps the compilers' names in .comment; Debian's own
  # packages drop it.
  if(CMAKE_OBJCOPY)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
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
    # dpkg-shlibdeps knows only this machine's libraries. The program needs
    # nothing but the C library, from the version Debian 12 links against.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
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
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-time.cmake)
include(CPack)
