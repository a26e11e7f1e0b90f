# How the project's Windows binaries are shipped: stripped, with their debug
# information beside them (DWARF for gdb and, with clang and lld, a PDB for
# the Windows debuggers).  (How the DLL is linked: src/CMakeLists.txt.)

# The binutils CMake found beside the cross compiler.
foreach(tool IN ITEMS CMAKE_OBJCOPY CMAKE_DLLTOOL)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} was not found beside ${CMAKE_CXX_COMPILER}: install binutils-mingw-w64-i686 (scripts/bootstrap.sh does)")
  endif()
endforeach()

# pellorvane_split_debug_info(TARGET): after each link, moves TARGET's debug
# information into TARGET_FILE.debug beside it and leaves the binary stripped,
# with a .gnu_debuglink to that file (gdb and winedbg follow it).  The tests
# therefore run the very binary that is installed and released.  The .debug
# file installs only with the component "debug", into the binary's directory.
function(pellorvane_split_debug_info target)
  set(binary $<TARGET_FILE:${target}>)
  set(debug $<TARGET_FILE:${target}>.debug)
  # Run in the binary's directory: the debuglink names the file, not its path.
  # objcopy stamps the PE header with SOURCE_DATE_EPOCH, else with the time
  # of day; 0 is what the linker wrote (--no-insert-timestamp).
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug ${binary} ${debug}
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug ${binary}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
  install(FILES ${debug} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT debug EXCLUDE_FROM_ALL)
  pellorvane_pdb(${target} debug)
endfunction()

# pellorvane_pdb(TARGET COMPONENT): with clang and lld, TARGET is linked with
# a PDB beside it, TARGET_FILE_BASE_NAME.pdb, which its CodeView record names
# without a folder (/pdbaltpath); the sources in it are C:\Pellorvane\src\...
# (/pdbsourcepath), whatever folder the build ran in.  COMPONENT installs the
# PDB into symbols/, in symbol-store layout (cmake/pdb-store.cmake).
function(pellorvane_pdb target component)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(pdb $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb)
  target_link_options(${target} PRIVATE -Wl,--pdb=${pdb} -Wl,--Xlink=/pdbaltpath:%_PDB%
    -Wl,--Xlink=/pdbsourcepath:C:/Pellorvane)
  install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DPDB=${pdb}
      -DSTORE=\${CMAKE_INSTALL_PREFIX}/symbols -P ${PROJECT_SOURCE_DIR}/cmake/pdb-store.cmake
    COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(NOT component STREQUAL "debug")
    # Not split (pellorvane_split_debug_info): lld keeps the DWARF beside
    # a PDB even when told to strip, so it goes here.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()
