# Wine's Windows headers (libwine-dev), which stand in for the Windows SDK's
# when clang builds for the MSVC ABI:
#   PELLORVANE_WINE_HEADER_FLAGS      for C and C++
#   PELLORVANE_WINE_HEADER_CXX_FLAGS  for C++ in addition
find_path(PELLORVANE_WINE_WINDOWS_INCLUDE windows.h PATHS /usr/include/wine/wine/windows NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(PELLORVANE_WINE_CRT_INCLUDE ctype.h PATHS /usr/include/wine/wine/msvcrt NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT PELLORVANE_WINE_WINDOWS_INCLUDE OR NOT PELLORVANE_WINE_CRT_INCLUDE)
  message(FATAL_ERROR "Wine's Windows headers were not found in /usr/include/wine/wine: install libwine-dev (scripts/bootstrap.sh does)")
endif()
# System headers, so that their own warnings do not fail a -Werror build.
set(PELLORVANE_WINE_HEADER_FLAGS -isystem ${PELLORVANE_WINE_WINDOWS_INCLUDE} -isystem ${PELLORVANE_WINE_CRT_INCLUDE})
set(PELLORVANE_WINE_HEADER_CXX_FLAGS -include ${CMAKE_CURRENT_LIST_DIR}/wine-winnt-clang-cxx.h)
