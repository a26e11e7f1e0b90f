# Cross toolchain of an MSVC-ABI host for 32-bit Windows: clang in MSVC mode
# (i686-pc-windows-msvc) and lld-link, with Wine's Windows headers standing
# in for the Windows SDK.  This machine has no MSVC C runtime and no SDK
# import libraries: a program built with this toolchain brings its own entry
# point and the import libraries of the system functions it calls.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)

find_program(CMAKE_C_COMPILER NAMES clang clang-14 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
find_program(CMAKE_LINKER NAMES lld-link lld-link-14 REQUIRED)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)

include(${CMAKE_CURRENT_LIST_DIR}/wine-windows-headers.cmake)
list(JOIN PELLORVANE_WINE_HEADER_FLAGS " " _pellorvane_flags)
list(JOIN PELLORVANE_WINE_HEADER_CXX_FLAGS " " _pellorvane_cxx_flags)
set(CMAKE_C_FLAGS_INIT "${_pellorvane_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_pellorvane_flags} ${_pellorvane_cxx_flags}")

# Without a C runtime, CMake's check that the compiler can link a program
# would fail: check compiling only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Nor are there the SDK's import libraries CMake names by default.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every C program")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every C++ program")
