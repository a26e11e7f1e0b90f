# cmake -DCOMPILER=... -DFLAGS=<list> -DSOURCE=... -DOBJECT=... -DNM=... -P check_header.cmake
# Compiles SOURCE to OBJECT (warnings are errors), then checks that the
# object refers to the two listings by their C, cdecl names and no other.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${COMPILER} ${FLAGS} -c ${SOURCE} -o ${OBJECT}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  list(JOIN FLAGS " " flags)
  message(FATAL_ERROR "${COMPILER} ${flags} -c ${SOURCE} failed (${status}):\n${out}${err}")
endif()

execute_process(COMMAND ${NM} --undefined-only --format=just-symbols ${OBJECT}
  RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${OBJECT} failed (${status}): ${err}")
endif()
string(REGEX MATCHALL "[^\n]*QXGetSupported[^\n]*" listings "${symbols}")
list(SORT listings)
set(expected "_QXGetSupportedMediaEncoderFormat;_QXGetSupportedPlaybackFormat")
if(NOT listings STREQUAL expected)
  message(FATAL_ERROR "${OBJECT} refers to the listings as '${listings}', expected '${expected}' (C linkage, cdecl)")
endif()
message(STATUS "${OBJECT}: ${listings}")
