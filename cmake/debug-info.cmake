# pellorvane_split_debug_info(TARGET): after each link, moves TARGET's debug
# information into TARGET_FILE.debug beside it and leaves the binary stripped,
# with a .gnu_debuglink to that file (gdb and winedbg follow it).  The tests
# therefore run the very binary that is installed and released.  The .debug
# file installs only with the component "debug", into the binary's directory.
function(pellorvane_split_debug_info target)
  set(binary $<TARGET_FILE:${target}>)
  set(debug $<TARGET_FILE:${target}>.debug)
  # Run in the binary's directory: the debuglink names the file, not its path.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${binary} ${debug}
    COMMAND ${CMAKE_OBJCOPY} --strip-all
      --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug ${binary}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
  install(FILES ${debug} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT debug EXCLUDE_FROM_ALL)
endfunction()
