# Cross toolchain of the release: 32-bit Windows binaries with clang and lld
# over mingw-w64's headers and libraries (the same target and runtime as
# mingw-i686.cmake), so that each binary comes with a PDB beside its DWARF
# debug information (cmake/windows-binaries.cmake).  Clang finds no C++
# headers or libgcc of Debian's mingw-w64 g++ by itself: their folder is
# the one mingw-w64 gcc names.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_triplet i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES clang clang-19 clang-14 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-19 clang++-14 REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${_triplet})
set(CMAKE_CXX_COMPILER_TARGET ${_triplet})
set(CMAKE_ASM_COMPILER_TARGET ${_triplet})
find_program(CMAKE_RC_COMPILER NAMES ${_triplet}-windres REQUIRED)
find_program(CMAKE_OBJCOPY NAMES ${_triplet}-objcopy REQUIRED)
find_program(CMAKE_DLLTOOL NAMES ${_triplet}-dlltool REQUIRED)
set(CMAKE_SYSROOT /usr/${_triplet})

find_program(_gcc NAMES ${_triplet}-gcc-win32 ${_triplet}-gcc REQUIRED)
execute_process(COMMAND ${_gcc} -print-libgcc-file-name OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_gcc_dir "${_libgcc}" DIRECTORY)
if(NOT EXISTS ${_gcc_dir}/include/c++)
  message(FATAL_ERROR "mingw-w64 g++'s C++ headers are not in ${_gcc_dir}/include/c++: install g++-mingw-w64-i686")
endif()
set(CMAKE_CXX_FLAGS_INIT "-isystem ${_gcc_dir}/include/c++ -isystem ${_gcc_dir}/include/c++/${_triplet}")
foreach(kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -L${_gcc_dir}")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
