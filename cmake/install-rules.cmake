# What `cmake --install` lays out for host developers:
#   bin/Pellorvane.dll (and pellorvane-probe.exe beside it, from tools/probe)
#   lib/libPellorvane.dll.a          import library for mingw hosts
#   lib/Pellorvane.lib               import library for MSVC-ABI hosts
#   include/pellorvane.h
#   lib/cmake/Pellorvane/            package config: find_package(Pellorvane CONFIG)
#                                    gives the imported target Pellorvane::Pellorvane
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PELLORVANE_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Pellorvane"
  CACHE STRING "Directory of Pellorvane's CMake package config, relative to the install prefix")
mark_as_advanced(PELLORVANE_INSTALL_CMAKEDIR)

install(TARGETS Pellorvane EXPORT PellorvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/pellorvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT PellorvaneTargets
  NAMESPACE Pellorvane::
  FILE PellorvaneTargets.cmake
  DESTINATION ${PELLORVANE_INSTALL_CMAKEDIR})

set(pellorvane_package_dir ${PROJECT_BINARY_DIR}/package)
configure_file(${CMAKE_CURRENT_LIST_DIR}/PellorvaneConfig.cmake.in ${pellorvane_package_dir}/PellorvaneConfig.cmake @ONLY)
# The DLL is 32-bit: a 64-bit project's find_package rejects this package
# (the version file checks the pointer size).
write_basic_package_version_file(${pellorvane_package_dir}/PellorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${pellorvane_package_dir}/PellorvaneConfig.cmake
  ${pellorvane_package_dir}/PellorvaneConfigVersion.cmake
  DESTINATION ${PELLORVANE_INSTALL_CMAKEDIR})
