# cmake -DPE_TABLES=... -DDLL=... [-DPDBUTIL=llvm-pdbutil] -P check_pe.cmake
cmake_minimum_required(VERSION 3.25)
# Fails unless the DLL is what a host may load into its process: exactly the
# two listings exported under their ordinals; exactly the nine functions it
# calls imported, from kernel32, ole32 and QXIntrfu.dll; DllMain itself as
# the entry point, answering TRUE without a call; no C runtime start-up (TLS
# directory, frame tables); relocatable, NX-compatible, and stripped, with
# its debug information in DLL.debug behind a .gnu_debuglink.
#
# The tables come from pe-tables (the project's own PE reader, one fact a
# line), never from a tool's human-readable layout; only where lld put
# DllMain's address in a PDB alone does llvm-pdbutil (-DPDBUTIL) read it.

# tables(VARIABLE FILE): pe-tables' lines for FILE, as a list.
function(tables what file)
  execute_process(COMMAND ${PE_TABLES} ${file} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PE_TABLES} ${file} failed (${status}): ${err}")
  endif()
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REPLACE ";" "\\;" out "${out}")
  string(REPLACE "\n" ";" out "${out}")
  set(${what} "${out}" PARENT_SCOPE)
endfunction()

# values(VARIABLE KEY LINES): what follows "KEY " on each line, in order.
function(values what key)
  set(found "")
  foreach(line IN LISTS ARGN)
    if(line MATCHES "^${key} (.*)$")
      list(APPEND found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${what} "${found}" PARENT_SCOPE)
endfunction()

tables(dump ${DLL})
set(failures "")

# Exports: ORDINAL:NAME in the name table's order, and the address table's size.
values(exports export ${dump})
set(expected_exports "1:QXGetSupportedMediaEncoderFormat;2:QXGetSupportedPlaybackFormat")
if(NOT exports STREQUAL expected_exports)
  list(APPEND failures "exports are '${exports}', expected '${expected_exports}'")
endif()
values(export_addresses export-address-count ${dump})
if(NOT export_addresses STREQUAL "2")
  list(APPEND failures "export address table has '${export_addresses}' entries, expected 2")
endif()

# Imports: exactly these, each DLL's name compared without case as the loader does.
values(import_rows import ${dump})
set(imports "")
foreach(row IN LISTS import_rows)
  string(REGEX MATCH "^([^!]*)!(.*)$" _ "${row}")
  string(TOLOWER "${CMAKE_MATCH_1}" dll)
  list(APPEND imports "${dll}!${CMAKE_MATCH_2}")
endforeach()
list(SORT imports)
set(expected_imports
  kernel32.dll!GetProcessHeap kernel32.dll!HeapAlloc kernel32.dll!HeapFree
  ole32.dll!CoCreateInstance ole32.dll!CoInitialize ole32.dll!CoTaskMemAlloc ole32.dll!CoUninitialize
  qxintrfu.dll!QXEnumComponents qxintrfu.dll!QXRetrieveComponentPropertyValue)
list(SORT expected_imports)
if(NOT imports STREQUAL expected_imports)
  set(extra ${imports})
  list(REMOVE_ITEM extra ${expected_imports})
  set(missing ${expected_imports})
  list(REMOVE_ITEM missing ${imports})
  foreach(list IN ITEMS imports expected_imports extra missing)
    list(JOIN ${list} " " ${list}_text)
  endforeach()
  list(APPEND failures "imports are '${imports_text}', expected '${expected_imports_text}' (extra: '${extra_text}', missing: '${missing_text}')")
endif()

# Data directories: "directory INDEX RVA SIZE"; one the image does not have is empty.
function(directory_size index what)
  values(row "directory ${index}" ${dump})
  set(size 0)
  if(row MATCHES "^0x[0-9a-f]+ (0x[0-9a-f]+)$")
    math(EXPR size "${CMAKE_MATCH_1}")
  endif()
  set(${what} "${size}" PARENT_SCOPE)
endfunction()
directory_size(9 tls_size)
if(NOT tls_size EQUAL 0)
  list(APPEND failures "has a TLS directory (size ${tls_size}): C runtime start-up code")
endif()
directory_size(5 relocation_size)
if(relocation_size EQUAL 0)
  list(APPEND failures "has no base relocations, so it cannot be moved")
endif()
values(characteristics_text dll-characteristics ${dump})
math(EXPR characteristics "${characteristics_text}")
math(EXPR dynamic_base "${characteristics} & 0x40")
math(EXPR nx_compat "${characteristics} & 0x100")
if(NOT dynamic_base OR NOT nx_compat)
  list(APPEND failures "DllCharacteristics ${characteristics_text} lack DYNAMIC_BASE (0x40) or NX_COMPAT (0x100)")
endif()

# Sections: nothing of a C runtime or of debug information in the DLL itself.
values(section_names section ${dump})
foreach(name IN LISTS section_names)
  if(name MATCHES "^(\\.debug|\\.eh_frame|\\.tls|\\.CRT|\\.zdebug|/[0-9])")
    list(APPEND failures "has the section ${name}")
  endif()
endforeach()
if(NOT ".gnu_debuglink" IN_LIST section_names)
  list(APPEND failures "has no .gnu_debuglink to its debug information")
endif()
values(image_base image-base ${dump})
values(entry_rva entry-rva ${dump})
math(EXPR entry "${image_base} + ${entry_rva}" OUTPUT_FORMAT HEXADECIMAL)
if(NOT EXISTS ${DLL}.debug)
  list(APPEND failures "${DLL}.debug is missing")
else()
  # The entry point is DllMain (its RVA in the debug file's symbols) ...
  tables(debug_dump ${DLL}.debug)
  values(symbols symbol ${debug_dump})
  set(dllmain "")
  foreach(symbol IN LISTS symbols)
    if(symbol MATCHES "^(0x[0-9a-f]+) _DllMain@12$")
      math(EXPR dllmain "${image_base} + ${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
    endif()
  endforeach()
  # lld writes no symbol table beside a PDB: there, DllMain's public symbol
  # (section:offset) and the section's address come from the PDB beside the
  # DLL, read with PDBUTIL (llvm-pdbutil).
  get_filename_component(pdb_dir ${DLL} DIRECTORY)
  get_filename_component(pdb_name ${DLL} NAME_WLE)
  if(NOT symbols AND PDBUTIL AND EXISTS ${pdb_dir}/${pdb_name}.pdb)
    execute_process(COMMAND ${PDBUTIL} dump -publics -section-headers ${pdb_dir}/${pdb_name}.pdb
      OUTPUT_VARIABLE pdb_dump RESULT_VARIABLE status)
    if(status EQUAL 0 AND pdb_dump MATCHES "`_DllMain@12`\n[^\n]*addr = ([0-9]+):([0-9]+)")
      math(EXPR section_number "${CMAKE_MATCH_1}")
      math(EXPR offset "${CMAKE_MATCH_2}")
      if(pdb_dump MATCHES "SECTION HEADER #${section_number}\n[^\n]*\n[^\n]*\n +([0-9A-F]+) virtual address")
        math(EXPR dllmain "${image_base} + 0x${CMAKE_MATCH_1} + ${offset}" OUTPUT_FORMAT HEXADECIMAL)
      endif()
    endif()
  endif()
  if(NOT entry STREQUAL dllmain)
    list(APPEND failures "the entry point is ${entry}, not DllMain (${dllmain})")
  endif()
  # ... and it is the empty stub: straight-line code (no call, no branch that
  # could lead to one) that puts TRUE into eax and returns, popping its three
  # arguments.  An unoptimised build adds only a frame.  pe-tables decodes up
  # to the first ret, and stops at an instruction it does not know.
  values(stub entry-instruction ${dump})
  set(returns "")
  if(stub)
    list(GET stub -1 returns)
  endif()
  list(JOIN stub " | " stub_text)
  if(NOT returns STREQUAL "ret 0xc" OR stub_text MATCHES "(^| )(call|j[a-z]+|loop[a-z]*|unknown) "
     OR NOT stub_text MATCHES "(^| )mov eax,0x1( |$)")
    list(APPEND failures "the entry point is not 'return TRUE' without a call (ret 0xc): ${stub_text}")
  endif()
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
message(STATUS "${DLL}: exports ${exports}; imports ${imports}; entry point DllMain at ${entry}")
