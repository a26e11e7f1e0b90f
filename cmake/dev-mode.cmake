# Developer mode: what only the tests, examples, fuzz targets and benchmarks
# need, on top of the product (CMakeLists.txt).  The presets other than
# release turn it on.
include(CTest)

option(PELLORVANE_SANITIZE "Build the native tests with AddressSanitizer and UBSan" OFF)
option(PELLORVANE_FUZZ "Build the libFuzzer targets (clang)" OFF)
option(PELLORVANE_BENCH "Build the benchmark" OFF)

# Instrumentation reaches the library's and the probe's code too, whose
# targets are already defined, and every test target defined from here on.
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
  target_compile_options(pellorvane_probe_core PRIVATE ${pellorvane_instrumentation})
endif()

# Helpers and the oracle that tests of every kind share.
add_subdirectory(tests/support)
add_subdirectory(tests/docs)

if(NOT WIN32)
  add_subdirectory(tests/fakes)
  add_subdirectory(tests/unit)
  add_subdirectory(tools/probe/tests)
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
include(${PROJECT_SOURCE_DIR}/cmake/wine-tests.cmake)

add_subdirectory(tests/pe)
add_subdirectory(tests/header)
add_subdirectory(standins)
add_subdirectory(tests/wine)
add_subdirectory(tests/hostile)
add_subdirectory(tests/soak)
add_subdirectory(examples)
add_subdirectory(tools/probe/tests)
if(PELLORVANE_BENCH)
  add_subdirectory(bench)
endif()
