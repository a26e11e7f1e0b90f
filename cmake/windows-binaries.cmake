# How the project's Windows binaries are shipped: stripped, with their debug
# information beside them.  (How the DLL is linked: src/CMakeLists.txt.)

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
endfunction()
