# Developer mode: what only the tests, examples, fuzz targets and benchmarks
# need, on top of the product (CMakeLists.txt).  The presets other than
# release turn it on.
include(CTest)

option(PELLORVANE_SANITIZE "Build the native tests with AddressSanitizer and UBSan" OFF)
option(PELLORVANE_FUZZ "Build the libFuzzer targets (clang)" OFF)
option(PELLORVANE_BENCH "Build the benchmark" OFF)

# Instrumentation reaches the library's code too, whose target src/ has
# already defined, and every test target defined from here on.
set(pellorvane_instrumentation "")
if(PELLORVANE_SANITIZE)
  list(APPEND pellorvane_instrumentation -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(PELLORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PELLORVANE_FUZZ needs clang (libFuzzer)")
  endif()
  # Coverage feedback for libFuzzer from everything the fuzz targets link.
  list(APPEND pellorvane_instrumentation -fsanitize=fuzzer-no-link)
endif()
if(pellorvane_instrumentation)
  add_compile_options(${pellorvane_instrumentation})
  target_compile_options(pellorvane_core PRIVATE ${pellorvane_instrumentation})
endif()

if(NOT WIN32)
  add_subdirectory(tests/fakes)
  add_subdirectory(tests/unit)
  # The probe's text handling, natively for its unit tests.
  add_subdirectory(tools/probe)
  add_subdirectory(fuzz)
  if(PELLORVANE_BENCH)
    add_subdirectory(bench)
  endif()
  return()
endif()

# ctest runs the Windows test programs through Wine.
find_program(PELLORVANE_WINE NAMES wine)
if(NOT PELLORVANE_WINE)
  message(FATAL_ERROR "wine was not found: the Windows tests run under it; install wine and wine32:i386 (scripts/bootstrap.sh does)")
endif()
# The PE check reads the DLL's tables.
find_program(PELLORVANE_OBJDUMP NAMES i686-w64-mingw32-objdump REQUIRED)

# Every Windows test runs in this build's own Wine prefix: the fixture
# creates it first and stops its wineserver last.
# win64: 64-bit Windows, where a 32-bit host runs under WoW64; win32: 32-bit Windows.
set(PELLORVANE_WINEARCH win64 CACHE STRING "Kind of Windows the Wine prefix of the tests is: win64 or win32")
set_property(CACHE PELLORVANE_WINEARCH PROPERTY STRINGS win64 win32)
set(PELLORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(PELLORVANE_WINE_RUN ${CMAKE_COMMAND} -E env PELLORVANE_WINEARCH=${PELLORVANE_WINEARCH}
  ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${PELLORVANE_WINEPREFIX})
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLORVANE_WINE_RUN})
add_test(NAME wine.prefix.start COMMAND ${PELLORVANE_WINE_RUN} --init)
# The prefix really is the kind asked for (the first line Wine writes says so).
add_test(NAME wine.prefix.kind
  COMMAND ${CMAKE_COMMAND} -DSYSTEM_REG=${PELLORVANE_WINEPREFIX}/system.reg -DARCH=${PELLORVANE_WINEARCH}
    -P ${PROJECT_SOURCE_DIR}/tests/wine/check_prefix_kind.cmake)
set_tests_properties(wine.prefix.kind PROPERTIES FIXTURES_REQUIRED wine_prefix)
# The server may already be gone (ctest ends a test's leftover processes):
# kill it if it is there, then wait until none is left.
add_test(NAME wine.prefix.stop
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${PELLORVANE_WINEPREFIX}
    sh -c "wineserver -k 2>/dev/null; wineserver -w")
set_tests_properties(wine.prefix.start PROPERTIES FIXTURES_SETUP wine_prefix)
set_tests_properties(wine.prefix.stop PROPERTIES FIXTURES_CLEANUP wine_prefix)

add_subdirectory(tests/pe)
add_subdirectory(tests/header)
add_subdirectory(standins)
add_subdirectory(tests/wine)
add_subdirectory(tests/hostile)
add_subdirectory(tests/soak)
add_subdirectory(examples)
if(PELLORVANE_BENCH)
  add_subdirectory(bench)
endif()
