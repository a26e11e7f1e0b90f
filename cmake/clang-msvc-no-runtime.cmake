# For an executable built with clang-msvc-i686.cmake (clang in MSVC mode
# over Wine's headers), where there is no C or C++ runtime and no import
# library of the Windows SDK:
#
#   include(clang-msvc-no-runtime.cmake)
#   pellorvane_no_runtime(TARGET ENTRY FUNCTION IMPORTS DLL.def...)
#
# gives TARGET
#   - for C++: -fno-exceptions (else the link asks for the runtime's
#     ___CxxFrameHandler3 and ___std_terminate) and -fno-rtti (else a class
#     with virtual functions asks for its type_info);
#   - LINKER:/ENTRY:FUNCTION, the program's own entry point, and
#     LINKER:/NODEFAULTLIB;
#   - for each DLL.def, the import library DLL.lib, made with
#     "llvm-dlltool -m i386 -k -d DLL.def -l DLL.lib", in a folder on the
#     link path, so that TARGET links it by the name DLL.  The .def lists
#     the functions TARGET calls with their stdcall argument bytes
#     (WriteFile@20); -k keeps them in the library's symbols and drops them
#     from the names the loader binds.  Pellorvane::Pellorvane links ole32:
#     give an ole32.def.
# Visual Studio, or clang with the SDK and a runtime, needs none of this.
include_guard(GLOBAL)

find_program(PELLORVANE_LLVM_DLLTOOL_FOR_HOSTS NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-14)
if(NOT PELLORVANE_LLVM_DLLTOOL_FOR_HOSTS)
  message(FATAL_ERROR "llvm-dlltool was not found: install llvm")
endif()

function(pellorvane_no_runtime target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ENTRY" "IMPORTS")
  if(NOT arg_ENTRY OR NOT arg_IMPORTS)
    message(FATAL_ERROR "pellorvane_no_runtime(${target}): ENTRY and IMPORTS are needed")
  endif()
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  target_link_options(${target} PRIVATE LINKER:/NODEFAULTLIB LINKER:/ENTRY:${arg_ENTRY})

  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}-import-libraries)
  set(libraries "")
  foreach(def IN LISTS arg_IMPORTS)
    cmake_path(ABSOLUTE_PATH def BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    cmake_path(GET def STEM dll)
    set(library ${folder}/${dll}.lib)
    add_custom_command(OUTPUT ${library}
      COMMAND ${PELLORVANE_LLVM_DLLTOOL_FOR_HOSTS} -m i386 -k -d ${def} -l ${library}
      DEPENDS ${def}
      VERBATIM)
    list(APPEND libraries ${library})
    target_link_libraries(${target} PRIVATE ${dll})
  endforeach()
  add_custom_target(${target}_import_libraries DEPENDS ${libraries})
  add_dependencies(${target} ${target}_import_libraries)
  target_link_directories(${target} PRIVATE ${folder})
endfunction()
