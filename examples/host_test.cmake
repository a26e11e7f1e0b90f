# Installs Pellorvane into a prefix under the build tree (or takes the one
# at PACKAGE_PREFIX, an unpacked release archive), builds an example host
# (EXAMPLE, in EXAMPLE_SOURCE) against the package with TOOLCHAIN, and runs
# it under Wine against the stand-in registry library.  The package must
# have given it the import library IMPORT_LIBRARY.
#
# With READOBJ (llvm-readobj) the host is the MSVC-ABI one, and its image is
# checked too: it imports the two listings from Pellorvane.dll and only
# system DLLs besides, and it was linked with /SAFESEH (its load
# configuration lists its exception handler, as the linker map places it).
#
# With HOST_TESTS (examples/host-tests/run.sh) the host is instead run the
# way a host team's CI runs it, against every scenario of the test kit (at
# TESTKIT_PREFIX, an unpacked test kit archive, or else installed from the
# build tree's component "testkit"), in a Wine prefix of kind WINEARCH of
# its own (with WINE_TEMPLATE, a light copy of that prefix, so that run.sh
# finds a prefix and makes none); then once more against a kit whose
# typical.lists holds a wrong line, which must fail; then over a folder of
# machines captured with pellorvane-probe --scenario, one of them with an
# encoder of a class that the system serves (taken over for the replay;
# regsvr32 /u gives the machine's classes back as a registry export had
# them).
# With FAULTING_REGISTRY_LIBRARY it is also run against a registry library
# that faults, which that handler must report.  (Wine calls a handler whether
# the table lists it or not, Windows only if it does: hence both checks.)
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# expect_run(DIRECTORY STATUS STDOUT STDERR): runs the example from DIRECTORY under Wine.
function(expect_run directory expected_status expected_out expected_err)
  execute_process(COMMAND ${WINE_RUN} ${WINEPREFIX} ${directory}/${EXAMPLE}.exe
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")
  if(NOT status STREQUAL expected_status OR NOT out STREQUAL expected_out OR NOT err STREQUAL expected_err)
    message(FATAL_ERROR "${directory}/${EXAMPLE}.exe exited with ${status} and printed:\n${out}"
      "and on stderr:\n${err}\nexpected ${expected_status} and:\n${expected_out}and on stderr:\n${expected_err}")
  endif()
  message(STATUS "${directory}/${EXAMPLE}.exe printed:\n${out}${err}")
endfunction()

# The package gave the example the import library IMPORT_LIBRARY: read the
# link line from CMake's file API (queried before the configure).
function(check_import_library build)
  file(GLOB replies ${build}/.cmake/api/v1/reply/target-${EXAMPLE}-*.json)
  if(NOT replies)
    message(FATAL_ERROR "CMake's file API wrote no reply for ${EXAMPLE} in ${build}")
  endif()
  list(GET replies 0 reply)
  file(READ ${reply} json)
  string(JSON last LENGTH "${json}" link commandFragments)
  math(EXPR last "${last} - 1")
  set(libraries "")
  foreach(index RANGE ${last})
    string(JSON fragment GET "${json}" link commandFragments ${index} fragment)
    # An import library, not a flag that names a folder of the archive.
    if(fragment MATCHES "(^|/)(libPellorvane\\.dll\\.a|Pellorvane\\.lib)$")
      list(APPEND libraries "${fragment}")
    endif()
  endforeach()
  if(NOT libraries STREQUAL "${prefix}/${IMPORT_LIBRARY}")
    message(FATAL_ERROR "${EXAMPLE} links '${libraries}', expected ${prefix}/${IMPORT_LIBRARY}")
  endif()
  message(STATUS "${EXAMPLE} links ${libraries}")
endfunction()

function(check_msvc_image exe map)
  run(${READOBJ} --coff-imports --coff-load-config ${exe})
  set(dump "${run_output}")
  set(failures "")

  # Imports: each "Import {...}" block names its DLL and lists its functions as "Symbol: NAME (HINT)".
  string(REGEX MATCHALL "Import {\n[^}]*}" blocks "${dump}")
  set(dlls "")
  foreach(block IN LISTS blocks)
    string(REGEX MATCH "Name: ([^\n]+)" _ "${block}")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    list(APPEND dlls "${dll}")
    if(dll STREQUAL "pellorvane.dll")
      # The hint is the ordinal of the export list.
      string(REGEX MATCHALL "Symbol: [^\n]+" functions "${block}")
      list(TRANSFORM functions REPLACE "Symbol: " "")
      list(SORT functions)
      if(NOT functions STREQUAL "QXGetSupportedMediaEncoderFormat (1);QXGetSupportedPlaybackFormat (2)")
        list(APPEND failures "imports from Pellorvane.dll are '${functions}', expected the two listings by their undecorated names")
      endif()
    endif()
  endforeach()
  list(SORT dlls)
  if(NOT dlls STREQUAL "kernel32.dll;ole32.dll;pellorvane.dll")
    list(APPEND failures "imports from '${dlls}', expected kernel32.dll, ole32.dll and Pellorvane.dll")
  endif()

  # /SAFESEH: the load configuration points at a table that holds exactly
  # the host's one handler.
  string(REGEX MATCH "SEHandlerCount: ([0-9]+)" _ "${dump}")
  set(count "${CMAKE_MATCH_1}")
  string(REGEX MATCH "SEHTable \\[\n([^]]*)\\]" _ "${dump}")
  string(STRIP "${CMAKE_MATCH_1}" table)
  file(READ ${map} map_text)
  string(REGEX MATCH "[ \t]_HostFaultHandler[ \t]+([0-9a-fA-F]+)" _ "${map_text}")
  set(handler "${CMAKE_MATCH_1}")
  if(handler STREQUAL "")
    list(APPEND failures "the linker map ${map} does not place _HostFaultHandler")
  else()
    math(EXPR handler "0x${handler}" OUTPUT_FORMAT HEXADECIMAL)
  endif()
  string(TOLOWER "${table}" table)
  if(NOT count STREQUAL "1" OR NOT table STREQUAL handler)
    list(APPEND failures "the load configuration lists ${count} safe exception handlers '${table}', expected one, _HostFaultHandler at ${handler} (linked without /SAFESEH?)")
  endif()

  if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "${exe}:\n  ${text}")
  endif()
  message(STATUS "${exe}: imports ${dlls}; safe exception handler table [${table}]")
endfunction()

set(example_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
if(PACKAGE_PREFIX)
  # An unpacked release archive.
  set(prefix ${PACKAGE_PREFIX})
else()
  set(prefix ${WORK_DIR}/install)
  run(${CMAKE_COMMAND} --install ${BUILD_TREE} --prefix ${prefix})
endif()
if(HOST_TESTS AND TESTKIT_PREFIX)
  set(testkit ${TESTKIT_PREFIX})
elseif(HOST_TESTS)
  set(testkit ${WORK_DIR}/testkit)
  run(${CMAKE_COMMAND} --install ${BUILD_TREE} --component testkit --prefix ${testkit})
endif()
foreach(file IN ITEMS bin/Pellorvane.dll bin/pellorvane-probe.exe lib/libPellorvane.dll.a lib/Pellorvane.lib include/pellorvane.h
                      lib/cmake/Pellorvane/PellorvaneConfig.cmake lib/cmake/Pellorvane/PellorvaneConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()

# A cross toolchain may search packages only under its sysroot (the mingw
# one does), so the package directory is named directly, as a host
# developer would.
file(WRITE ${example_build}/.cmake/api/v1/query/codemodel-v2 "")
run(${CMAKE_COMMAND} -S ${EXAMPLE_SOURCE} -B ${example_build} -G ${GENERATOR}
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
  -DCMAKE_BUILD_TYPE=Release
  -DPellorvane_DIR=${prefix}/lib/cmake/Pellorvane)
check_import_library(${example_build})
run(${CMAKE_COMMAND} --build ${example_build})
if(READOBJ)
  check_msvc_image(${example_build}/${EXAMPLE}.exe ${example_build}/${EXAMPLE}.map)
endif()

if(HOST_TESTS)
  if(WINE_TEMPLATE)
    foreach(work IN ITEMS host-tests host-tests-wrong)
      run(${CMAKE_COMMAND} -E env PELLORVANE_WINEARCH=${WINEARCH}
        ${WINE_RUN} ${WORK_DIR}/${work}/wineprefix --init ${WINE_TEMPLATE})
    endforeach()
  endif()
  set(host_tests ${CMAKE_COMMAND} -E env WINEARCH=${WINEARCH} sh ${HOST_TESTS} ${example_build}/${EXAMPLE}.exe ${prefix})
  run(${host_tests} ${testkit} ${WORK_DIR}/host-tests)
  message(STATUS "${HOST_TESTS} over ${testkit}:\n${run_output}")
  # The same run must fail on one wrong line.
  set(wrong_kit ${WORK_DIR}/testkit-wrong)
  file(COPY ${testkit}/ DESTINATION ${wrong_kit})
  file(READ ${wrong_kit}/scenarios/typical.lists lists)
  string(REGEX REPLACE "encoder: ([^\n]*)" "encoder: \\1,ogg" lists "${lists}")
  file(WRITE ${wrong_kit}/scenarios/typical.lists "${lists}")
  execute_process(COMMAND ${host_tests} ${wrong_kit} ${WORK_DIR}/host-tests-wrong typical
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "typical: the host's lists differ from typical.lists")
    message(FATAL_ERROR "${HOST_TESTS} passed a kit whose typical.lists is wrong (${status}):\n${out}${err}")
  endif()
  message(STATUS "${HOST_TESTS} fails on a wrong line:\n${err}")

  # A folder of machines captured with pellorvane-probe --scenario, in the
  # prefix the run made: the kit's broken-filters, and a machine whose
  # encoder listing crashes (an encoder of the kit's crashing class), next
  # to a shipped scenario.
  set(host_dir ${WORK_DIR}/host-tests/host)
  set(captured ${WORK_DIR}/captured)
  file(MAKE_DIRECTORY ${captured})
  file(COPY ${testkit}/scenarios/typical.reg ${testkit}/scenarios/typical.lists DESTINATION ${captured})
  file(COPY ${prefix}/bin/pellorvane-probe.exe DESTINATION ${host_dir})
  # The run made the prefix, so its kind is fixed; Wine refuses an empty WINEARCH.
  set(in_prefix ${CMAKE_COMMAND} -E env --unset=WINEARCH WINEPREFIX=${WORK_DIR}/host-tests/wineprefix WINEDEBUG=-all wine)
  file(WRITE ${WORK_DIR}/crashing-encoder.reg "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\QXIntrfu Stand-in\\CATEGORY_Encoder_Unicode\\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E512}]\n"
    "\"Stand-in Order\"=dword:00000009\n\"Media Format\"=\"crashes\"\n")
  # A machine whose encoder is a class the system serves: Scripting.Dictionary, Wine's scrrun.dll.
  set(dictionary {EE09B103-97E0-11CF-978F-00A02463E06F})
  file(WRITE ${WORK_DIR}/system-encoder.reg "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\QXIntrfu Stand-in\\CATEGORY_Encoder_Unicode\\${dictionary}]\n"
    "\"Stand-in Order\"=dword:00000009\n\"Media Format\"=\"dict\"\n")
  # The machine's classes before the kit registers anything, as reg export writes them.
  run(${in_prefix} regsvr32 /s /u ${testkit}/bin/PellorvaneTestFilters.dll)
  run(${in_prefix} reg export "HKLM\\Software\\Classes" ${WORK_DIR}/classes-before.reg /y /reg:32)
  foreach(machine IN ITEMS broken-filters crashing system-class)
    run(${in_prefix} reg import ${testkit}/scenarios/broken-filters.reg /reg:32)
    if(machine STREQUAL crashing)
      run(${in_prefix} reg import ${WORK_DIR}/crashing-encoder.reg /reg:32)
    elseif(machine STREQUAL system-class)
      run(${in_prefix} reg import ${WORK_DIR}/system-encoder.reg /reg:32)
    endif()
    run(${in_prefix} regsvr32 /s ${testkit}/bin/PellorvaneTestFilters.dll)
    run(${in_prefix} ${host_dir}/pellorvane-probe.exe --scenario ${captured}/${machine}-captured.reg --timeout 5)
  endforeach()
  file(READ ${captured}/crashing-captured.lists crashing)
  if(NOT crashing MATCHES "\nencoder failed: crashed with exception 0xC0000005\n$")
    message(FATAL_ERROR "the crashing machine was captured as:\n${crashing}")
  endif()
  file(READ ${captured}/system-class-captured.reg system_class)
  string(FIND "${system_class}" "Test Filters\\Classes\\${dictionary}]" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the machine's Scripting.Dictionary encoder was captured without its class:\n${system_class}")
  endif()
  run(${host_tests} ${testkit} ${WORK_DIR}/host-tests ${captured})
  message(STATUS "${HOST_TESTS} over ${captured}:\n${run_output}")
  foreach(expected IN ITEMS "typical: as expected" "broken-filters-captured: as expected"
                            "crashing-captured: as expected (the host did not return"
                            "took over the scenario's class ${dictionary} from " "system-class-captured: as expected")
    string(FIND "${run_output}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${HOST_TESTS} over ${captured} did not say '${expected}':\n${run_output}")
    endif()
  endforeach()

  # What cannot be replayed (here a ProgID where a class identifier belongs)
  # is named, the run fails, and the rest of the scenario still runs.
  set(unreplayable ${WORK_DIR}/unreplayable)
  file(MAKE_DIRECTORY ${unreplayable})
  file(COPY ${captured}/system-class-captured.lists DESTINATION ${unreplayable})
  file(APPEND ${unreplayable}/system-class-captured.reg "${system_class}"
    "\r\n[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes\\Scripting.Dictionary]\r\n")
  execute_process(COMMAND ${host_tests} ${testkit} ${WORK_DIR}/host-tests ${unreplayable}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "system-class-captured: regsvr32 could not replay all of it:\n  [^\n]*: not replayed: the scenario's key \"Scripting.Dictionary\" under Classes is not a class identifier"
     OR NOT out MATCHES "system-class-captured: as expected")
    message(FATAL_ERROR "${HOST_TESTS} over a scenario that cannot be replayed in full (${status}):\n${out}${err}")
  endif()

  # regsvr32 /u gives the machine its classes back as they were.
  run(${in_prefix} regsvr32 /s /u ${testkit}/bin/PellorvaneTestFilters.dll)
  run(${in_prefix} reg export "HKLM\\Software\\Classes" ${WORK_DIR}/classes-after.reg /y /reg:32)
  file(SHA256 ${WORK_DIR}/classes-before.reg before)
  file(SHA256 ${WORK_DIR}/classes-after.reg after)
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "after regsvr32 /u the machine's classes differ from before the replays "
      "(${WORK_DIR}/classes-before.reg, classes-after.reg)")
  endif()
  return()
endif()

# The registry library belongs to the machine; the stand-in plays it here.
file(COPY ${REGISTRY_LIBRARY} DESTINATION ${example_build})
set(root "HKCU\\Software\\Pellorvane Example Test")
# /reg:32: where a 32-bit process reads, also on 64-bit Windows.
run(${WINE_RUN} ${WINEPREFIX} reg import ${REGISTRATIONS} /reg:32)
set(ENV{QXINTRFU_STANDIN_ROOT} "${root}")
expect_run(${example_build} 0 "playback: mp3,wma,wav\nencoder: avi\n" "")
execute_process(COMMAND ${WINE_RUN} ${WINEPREFIX} reg delete "${root}" /f /reg:32 OUTPUT_QUIET ERROR_QUIET)

if(FAULTING_REGISTRY_LIBRARY)
  set(faulting ${WORK_DIR}/faulting)
  file(COPY ${example_build}/${EXAMPLE}.exe ${prefix}/bin/Pellorvane.dll ${FAULTING_REGISTRY_LIBRARY} DESTINATION ${faulting})
  expect_run(${faulting} 3 "" "host-msvc: a library call faulted with exception 0xC0000005\n")
endif()
