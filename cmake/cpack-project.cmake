# SPDX-License-Identifier: MIT
# Read by cpack before it makes a package: what can be known only then.
include(${CMAKE_CURRENT_LIST_DIR}/package-time.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package-dependencies.cmake)
