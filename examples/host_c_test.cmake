# Installs Pellorvane into a prefix under the build tree, builds the example
# host against the installed package with the same toolchain, and runs it
# under Wine against the stand-in registry library.  With
# -DPACKAGE_PREFIX=DIR it uses the package already at DIR (an unpacked
# release archive) instead of installing one.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(example_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
if(PACKAGE_PREFIX)
  set(prefix ${PACKAGE_PREFIX})
else()
  set(prefix ${WORK_DIR}/install)
  run(${CMAKE_COMMAND} --install ${BUILD_TREE} --prefix ${prefix})
endif()
foreach(file IN ITEMS bin/Pellorvane.dll bin/pellorvane-probe.exe lib/libPellorvane.dll.a include/pellorvane.h
                      lib/cmake/Pellorvane/PellorvaneConfig.cmake lib/cmake/Pellorvane/PellorvaneConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()

# The cross toolchain searches packages only under its sysroot, so the
# package directory is named directly, as a host developer would.
run(${CMAKE_COMMAND} -S ${EXAMPLE_SOURCE} -B ${example_build} -G ${GENERATOR}
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
  -DCMAKE_BUILD_TYPE=Release
  -DPellorvane_DIR=${prefix}/lib/cmake/Pellorvane)
run(${CMAKE_COMMAND} --build ${example_build})

# The registry library belongs to the machine; the stand-in plays it here.
file(COPY ${REGISTRY_LIBRARY} DESTINATION ${example_build})
set(root "HKCU\\Software\\Pellorvane Example Test")
# /reg:32: where a 32-bit process reads, also on 64-bit Windows.
run(${WINE_RUN} ${WINEPREFIX} reg import ${REGISTRATIONS} /reg:32)
set(ENV{QXINTRFU_STANDIN_ROOT} "${root}")
execute_process(COMMAND ${WINE_RUN} ${WINEPREFIX} ${example_build}/host-c.exe
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
execute_process(COMMAND ${WINE_RUN} ${WINEPREFIX} reg delete "${root}" /f /reg:32 OUTPUT_QUIET ERROR_QUIET)

set(expected "playback: mp3,wma,wav\nencoder: avi\n")
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "host-c.exe exited with ${status} and printed:\n${out}${err}\nexpected:\n${expected}")
endif()
message(STATUS "host-c.exe printed:\n${out}")
