# SPDX-License-Identifier: MIT
# Read by cpack before it makes a package: the archives' times come from
# SOURCE_DATE_EPOCH, as set for cpack, or else the package time found at
# configure time: the builder's own, the release's or the last commit's.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND CPACK_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_SOURCE_DATE_EPOCH}")
endif()
