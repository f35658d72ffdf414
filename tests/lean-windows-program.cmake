# SPDX-License-Identifier: MIT
# Fails unless the Windows program is as lean as a C program doing the same
# job: stripped, at most 1.25 times the size of the print floor built with the
# same compiler and flags, importing only KERNEL32.dll and msvcrt.dll, and
# with none of the C++ runtime's exception, unwinding or thread code linked in.
# cmake -DPRODUCT=... -DFLOOR=... -DSTRIP=... -DOBJDUMP=... -DNM=... -DOUT=<folder> -P this
set(ENV{LC_ALL} C)  # objdump's words, untranslated
foreach(program PRODUCT FLOOR)
  get_filename_component(name "${${program}}" NAME)
  set(stripped "${OUT}/stripped-${name}")
  execute_process(COMMAND "${STRIP}" -o "${stripped}" "${${program}}" COMMAND_ERROR_IS_FATAL ANY)
  file(SIZE "${stripped}" ${program}_SIZE)
endforeach()
math(EXPR limit "${FLOOR_SIZE} * 125 / 100")
message(STATUS "stripped: ${PRODUCT_SIZE} bytes, the floor ${FLOOR_SIZE} bytes, at most ${limit}")
if(PRODUCT_SIZE GREATER limit)
  message(FATAL_ERROR "the program is ${PRODUCT_SIZE} bytes stripped, more than 1.25 times "
                      "the floor's ${FLOOR_SIZE}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${PRODUCT}" OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(TRANSFORM imports TOLOWER)
list(SORT imports)
message(STATUS "imports: ${imports}")
if(NOT imports STREQUAL "kernel32.dll;msvcrt.dll")
  message(FATAL_ERROR "the program imports ${imports}, not only KERNEL32.dll and msvcrt.dll")
endif()

execute_process(COMMAND "${NM}" "${PRODUCT}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^ \n]*(__cxa_|__gxx_personality|_Unwind_|pthread_)[^ \n]*" runtime "${symbols}")
if(runtime)
  list(REMOVE_DUPLICATES runtime)
  message(FATAL_ERROR "the C++ runtime reaches the program's link: ${runtime}")
endif()
