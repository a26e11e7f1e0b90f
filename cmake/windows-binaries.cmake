# How the project's Windows binaries are linked and shipped.

# pellorvane_runtime_free_dll(TARGET): TARGET is a DLL that runs in other
# people's processes, so it carries no C runtime: the entry point is DllMain
# itself (no start-up code, TLS callbacks or frame registration under the
# loader lock), and only the functions its code calls are imported.  Anything
# the compiler would take from a runtime library fails to link instead.
function(pellorvane_runtime_free_dll target)
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fno-asynchronous-unwind-tables;-fno-unwind-tables>")
  target_link_options(${target} PRIVATE
    -nostdlib -Wl,--entry,_DllMain@12 -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--nxcompat)
  target_link_libraries(${target} PRIVATE kernel32)
endfunction()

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
