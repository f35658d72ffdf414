# SPDX-License-Identifier: MIT
# Fails unless the layout checks, compiled under MSVC's rules by COMPILE (the
# compiler and its flags, as cmake/msvc-record-layout.cmake gives them), pass
# the record with its real widths and reject it, by the offset check, with
# one member four bytes wider (record_layout_msvc_width.c).
# cmake -DCOMPILE=<list> -DSOURCE=<record_layout_msvc_width.c> -P this
set(ENV{LC_ALL} C)
execute_process(COMMAND ${COMPILE} -DSTORAGE_DEVICE_NUMBER=DWORD ${SOURCE}
                RESULT_VARIABLE failed ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "the record with its real widths does not pass the checks:\n${said}")
endif()
execute_process(COMMAND ${COMPILE} -DSTORAGE_DEVICE_NUMBER=LARGE_INTEGER ${SOURCE}
                RESULT_VARIABLE failed ERROR_VARIABLE said)
if(NOT failed)
  message(FATAL_ERROR "a record whose StorageManagerName lies at 72 passes the checks")
endif()
if(NOT said MATCHES "StorageManagerName offset")
  message(FATAL_ERROR "the record is rejected, but not by its offset check:\n${said}")
endif()
message(STATUS "the checks pass the real record and reject one with StorageManagerName at 72")
