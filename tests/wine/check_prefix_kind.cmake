# cmake -DSYSTEM_REG=.../system.reg -DARCH=win64|win32 -P check_prefix_kind.cmake
cmake_minimum_required(VERSION 3.25)
# Fails unless the Wine prefix is the kind of Windows the tests are meant to run on.
file(STRINGS ${SYSTEM_REG} arch_lines REGEX "^#arch=")
if(NOT arch_lines STREQUAL "#arch=${ARCH}")
  message(FATAL_ERROR "${SYSTEM_REG} says '${arch_lines}', expected '#arch=${ARCH}'")
endif()
message(STATUS "prefix: ${arch_lines}")
