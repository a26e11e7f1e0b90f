# pellorvane-probe --scenario and its replay with the test kit alone, in a
# Wine prefix of its own (the kit's classes are machine-wide) of kind
# WINEARCH, a light copy of WINE_TEMPLATE:
#   - machines of table_qxintrfu.c (TABLE_REGISTRY), a registry library that
#     keeps its components in its code: hostile reads, crashing, hanging and
#     exiting classes, and an enumeration that fails with codes;
#   - then the kit's shipped scenarios (SCENARIOS, with MANY_REG), each
#     imported over what the one before left;
# each captured (FILE.reg, FILE.lists), replayed (reg import, regsvr32 of
# FILTERS) and captured again: the same bytes, and the same lists, reads and
# creation trials in --explain --json.  A shipped scenario's capture gives
# its .lists; the hex values wrap as reg export wraps them.  Also a machine
# whose encoder is a class that the system serves; classes whose values
# cannot be read fail with the named code; and a path that cannot be
# written gives exit 2 before the walk, naming the file, and no file.
# HOST_DIR holds the probe, Pellorvane.dll and the stand-in QXIntrfu.dll.
cmake_minimum_required(VERSION 3.25)

set(ENV{PELLORVANE_WINEARCH} ${WINEARCH})
set(prefix ${WORK_DIR}/wineprefix)
file(REMOVE_RECURSE ${WORK_DIR})
set(failures "")

function(expect what)
  if(NOT (${ARGN}))
    set(failures "${failures}\n  ${what}" PARENT_SCOPE)
  endif()
endfunction()

# wine(OUT_STATUS OUT_STDOUT OUT_STDERR ARGS...)
function(wine status_var out_var err_var)
  execute_process(COMMAND ${WINE_RUN} ${prefix} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r" "" out "${out}")
  set(${status_var} ${status} PARENT_SCOPE)
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

# Without its copy of the template, Wine would quietly make a whole prefix on the first program.
execute_process(COMMAND ${WINE_RUN} ${prefix} --init ${WINE_TEMPLATE} RESULT_VARIABLE init_status
  OUTPUT_VARIABLE init_output ERROR_VARIABLE init_output)
if(NOT init_status EQUAL 0)
  message(FATAL_ERROR "the prefix ${prefix} could not be made from ${WINE_TEMPLATE} (${init_status}):\n${init_output}")
endif()
file(MAKE_DIRECTORY ${WORK_DIR}/captures)
file(COPY ${FILTERS} DESTINATION ${WORK_DIR}/kit)
get_filename_component(filters_name ${FILTERS} NAME)
set(filters ${WORK_DIR}/kit/${filters_name})
# The table's machine: the same probe and DLL over the tests' own registry library.
foreach(file IN ITEMS pellorvane-probe.exe Pellorvane.dll QXIntrfu.dll)
  file(COPY ${HOST_DIR}/${file} DESTINATION ${WORK_DIR}/host)
  if(NOT file STREQUAL QXIntrfu.dll)
    file(COPY ${HOST_DIR}/${file} DESTINATION ${WORK_DIR}/table)
  endif()
endforeach()
file(COPY ${TABLE_REGISTRY} DESTINATION ${WORK_DIR}/table)

# replay(REG): the two steps a host team runs.
function(replay reg)
  wine(status out err reg import ${reg} /reg:32)
  expect("reg import ${reg} exited with ${status}: ${err}" status EQUAL 0)
  wine(status out err regsvr32 /s ${filters})
  expect("regsvr32 after ${reg} exited with ${status}: ${out}${err}" status EQUAL 0)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# capture(DIR NAME): DIR's probe writes captures/NAME.reg and .lists.
function(capture dir name)
  set(reg ${WORK_DIR}/captures/${name}.reg)
  wine(status out err ${WORK_DIR}/${dir}/pellorvane-probe.exe --scenario ${reg} --timeout 3)
  expect("--scenario ${name} exited with ${status}: ${out}${err}" status EQUAL 0)
  expect("--scenario ${name} printed '${out}'" out MATCHES "^pellorvane-probe: wrote [^\n]*${name}\\.reg and [^\n]*${name}\\.lists\n$")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# explained(DIR OUT): what --explain --json says of the lists, every read
# and every creation trial, without times, causes and server files.
function(explained dir out_var)
  wine(status out err ${WORK_DIR}/${dir}/pellorvane-probe.exe --explain --json --timeout 3)
  string(REGEX MATCHALL
    "\"(outcome|result|list|components_result|identifier|class|class_from|created|hresult|type|value|exception|exit_code)\": (\"([^\"\\\\]|\\\\.)*\"|[-a-z0-9]+)"
    fields "${out}")
  list(LENGTH fields count)
  expect("--explain --json in ${dir} gave no fields:\n${out}${err}" count GREATER 3)
  set(${out_var} "${fields}" PARENT_SCOPE)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# read_capture(OUT FILE [HEX]): a capture's text, or "" and a failure when it was not written.
function(read_capture out_var name)
  set(text "")
  if(EXISTS ${WORK_DIR}/captures/${name})
    file(READ ${WORK_DIR}/captures/${name} text ${ARGN})
  else()
    set(failures "${failures}\n  ${name} was not written" PARENT_SCOPE)
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(same_bytes first second)
  foreach(ending IN ITEMS reg lists)
    if(NOT EXISTS ${WORK_DIR}/captures/${first}.${ending} OR NOT EXISTS ${WORK_DIR}/captures/${second}.${ending})
      expect("${first}.${ending} or ${second}.${ending} was not written" FALSE)
      continue()
    endif()
    file(READ ${WORK_DIR}/captures/${first}.${ending} a HEX)
    file(READ ${WORK_DIR}/captures/${second}.${ending} b HEX)
    expect("${second}.${ending}, captured from the replay of ${first}.${ending}, differs from it" a STREQUAL b)
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# round_trip(NAME DIR): NAME, as the machine stands, captured from DIR, replayed and captured again.
function(round_trip name dir)
  capture(${dir} ${name})
  explained(${dir} before)
  unset(ENV{TABLE_MACHINE})
  replay(${WORK_DIR}/captures/${name}.reg)
  capture(host ${name}-replayed)
  explained(host after)
  same_bytes(${name} ${name}-replayed)
  expect("--explain --json of the replay of ${name} differs:\n${before}\nnow:\n${after}" before STREQUAL after)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# --- The tests' own registry library ---
set(mp3 {8269AA62-4083-4039-A987-AAFC46F51132})
foreach(machine IN ITEMS hostile failing-enumeration)
  replay(${CMAKE_CURRENT_LIST_DIR}/table_filters.reg)
  set(ENV{TABLE_MACHINE} ${machine})
  round_trip(table-${machine} table)
endforeach()
# Compared without CRs: file(READ) gives CRLF line ends as "\n".
read_capture(hostile table-hostile.reg)
read_capture(hostile_lists table-hostile.lists)
foreach(expected IN ITEMS
    "\"Stand-in Kind\"=\"crash\"" "\"Stand-in Kind\"=\"hang\"" "\"Stand-in Kind\"=\"exit\"\n\"Stand-in Exit Code\"=dword:00000003"
    "\"Stand-in Kind\"=\"unknown-only\"" "\"Stand-in Result\"=dword:887a0005" "\"Stand-in Result\"=dword:00000000"
    "; ${mp3} is not registered (not-registered)."
    "\"Media Format Ex\"=hex:00,d8,6f,00,67,00,67,00,00,00\n\"Stand-in Type Media Format Ex\"=dword:00000002"
    "\"Media Format\"=\"  \"" "\"Media Format Ex\"=\"\"" "\"Media Format\"=dword:00000007"
    "\"Stand-in Result Media Format\"=dword:8007007a\n\"Stand-in Type Media Format\"=dword:00000002\n\"Stand-in Written Media Format\"=dword:00000fa0"
    "\"Media Format\"=hex:61,00,00,00\n\"Stand-in Type Media Format\"=dword:00000063")
  string(FIND "${hostile}" "${expected}" at)
  expect("the hostile capture lacks '${expected}':\n${hostile}" NOT at EQUAL -1)
endforeach()
# The unpaired surrogate as U+FFFD and U+00E9 in UTF-8, as a host prints them.
read_capture(hostile_lists_hex table-hostile.lists HEX)
string(HEX "playback: mp3,  ," start)
string(HEX "ogg,flac," middle)
string(HEX ",ab\nencoder failed: crashed with exception 0xC0000005\n" end)
expect("the hostile machine's lists are\n${hostile_lists}" hostile_lists_hex STREQUAL "${start}efbfbd${middle}c3a9${end}")
read_capture(failing table-failing-enumeration.reg)
foreach(expected IN ITEMS "\"Stand-in Count Result\"=dword:80004005" "\"Stand-in Count Result\"=dword:ffffffff")
  string(FIND "${failing}" "${expected}" at)
  expect("the failing enumeration's capture lacks '${expected}':\n${failing}" NOT at EQUAL -1)
endforeach()
read_capture(failing_lists table-failing-enumeration.lists)
expect("the failing enumeration's lists are\n${failing_lists}"
  failing_lists STREQUAL "playback failed: result 0x80004005\nencoder failed: result 0xFFFFFFFF\n")
# Every value written as bytes has its text in a comment, and is wrapped as
# reg export wraps it: the replay's export holds the same hex lines.
foreach(expected IN ITEMS "; Media Format Ex as text: \"\\uD800ogg\"\n\"Media Format Ex\"=hex:"
    "; Media Format as text: \"\\u0007\" and the byte 05\n\"Media Format\"=hex:07,00,00,00,05\n\"Stand-in Type Media Format\"=dword:00000001"
    "; Media Format Ex as text: \"wav,\\u00E9\\u007Fmp3,ogg,flac,opus,aac,\\u20AC\"\n")
  string(FIND "${hostile}" "${expected}" at)
  expect("the hostile capture lacks '${expected}':\n${hostile}" NOT at EQUAL -1)
endforeach()
replay(${WORK_DIR}/captures/table-hostile.reg)
wine(status out err reg export "HKLM\\Software\\QXIntrfu Stand-in" ${WORK_DIR}/captures/hostile-export.reg /y /reg:32)
execute_process(COMMAND iconv -f UTF-16LE -t UTF-8 ${WORK_DIR}/captures/hostile-export.reg OUTPUT_VARIABLE exported)
string(REPLACE "\r" "" exported "${exported}")
string(REGEX MATCHALL "\n\"[^\"\n]+\"=hex(\\([0-9a-f]+\\))?:([^\n]*\\\\\n)*[^\n]*" hex_values "${exported}")
list(LENGTH hex_values hex_count)
expect("reg export of the hostile replay gave no hex values:\n${exported}" hex_count GREATER 3)
set(wrapped FALSE)
foreach(value IN LISTS hex_values)
  string(FIND "${hostile}" "${value}\n" at)
  expect("the hostile capture does not wrap as reg export does:${value}\n(capture:\n${hostile})" NOT at EQUAL -1)
  if(value MATCHES "\\\\\n")
    set(wrapped TRUE)
  endif()
endforeach()
expect("no hex value of the hostile capture is long enough to wrap" wrapped)

# The replay of the hostile machine registered neither mp3 nor wav of the class table.
replay(${WORK_DIR}/captures/table-hostile.reg)
foreach(clsid IN ITEMS ${mp3} {10F42382-9799-449B-8D98-492087050256})
  wine(status out err reg query "HKLM\\Software\\Classes\\CLSID\\${clsid}" /reg:32)
  expect("the hostile replay registered ${clsid}:\n${out}" NOT status EQUAL 0)
endforeach()

# The control: a replay whose one HRESULT was changed is captured with that
# HRESULT, so the byte comparison above can fail.
file(READ ${WORK_DIR}/captures/table-hostile.reg changed)
string(REPLACE "dword:887a0005" "dword:887a0006" changed "${changed}")
string(REPLACE "\n" "\r\n" changed "${changed}")
file(WRITE ${WORK_DIR}/captures/changed.reg "${changed}")
replay(${WORK_DIR}/captures/changed.reg)
capture(host changed-replayed)
read_capture(changed_capture changed-replayed.reg)
string(FIND "${changed_capture}" "dword:887a0006" at)
expect("the replay of a changed HRESULT was captured as:\n${changed_capture}" NOT at EQUAL -1)
file(READ ${WORK_DIR}/captures/table-hostile.reg original HEX)
file(READ ${WORK_DIR}/captures/changed-replayed.reg recaptured HEX)
expect("the changed replay's capture has the original's bytes" NOT original STREQUAL recaptured)

# --- The shipped scenarios, each over what the one before left ---
foreach(scenario IN LISTS SCENARIOS)
  if(scenario STREQUAL many)
    set(reg ${MANY_REG})
  else()
    set(reg ${SCENARIO_DIR}/${scenario}.reg)
  endif()
  replay(${reg})
  round_trip(${scenario} host)
  file(READ ${SCENARIO_DIR}/${scenario}.lists shipped)
  read_capture(captured ${scenario}.lists)
  expect("the capture of ${scenario} gave the lists\n${captured}expected\n${shipped}" captured STREQUAL shipped)
endforeach()

# --- A machine whose encoder is a class that the system serves ---
# Wine's Scripting.Dictionary (scrrun.dll), as a customer's encoders are
# Windows's or a codec pack's: captured while the machine serves it, then
# replayed over it (taken over), it gives the same bytes, reads and trials.
set(dictionary {EE09B103-97E0-11CF-978F-00A02463E06F})
replay(${CMAKE_CURRENT_LIST_DIR}/system_class.reg)
round_trip(system-class host)
read_capture(system_class system-class.reg)
string(FIND "${system_class}" "Test Filters\\Classes\\${dictionary}]" at)
expect("the system's class was captured without its class key:\n${system_class}" NOT at EQUAL -1)

# --- Values the filters cannot read, and a file that cannot be written ---
replay(${CMAKE_CURRENT_LIST_DIR}/bad_behaviour.reg)
wine(status out err ${WORK_DIR}/host/pellorvane-probe.exe --explain --json --timeout 3)
string(REGEX MATCHALL "\"created\": [a-z]+, \"hresult\": \"0x[0-9A-F]+\", \"hresult_name\": [^,]*, \"milliseconds\": [0-9.]+, \"outcome\": \"[a-z-]+\"" trials "${out}")
string(REGEX REPLACE "\"milliseconds\": [0-9.]+, " "" trials "${trials}")
set(named "\"created\": false, \"hresult\": \"0x80045046\", \"hresult_name\": null, \"outcome\": \"returned\"")
set(expected_trials "${named};${named};${named};${named};${named}")
expect("unreadable classes gave '${trials}', expected five times ${named}:\n${out}${err}"
  trials STREQUAL expected_trials)

# A folder that does not exist, a folder in the way of FILE.lists, a
# read-only FILE.reg, a folder one unit longer than GetTempFileName takes:
# exit 2, the one line naming the file that cannot be written, before the
# walk (the table's hostile machine prints a line for its crashing encoder
# listing when it is walked), and nothing left behind.
# The table's filter classes, so that its encoder listing crashes if walked.
replay(${CMAKE_CURRENT_LIST_DIR}/table_filters.reg)
file(MAKE_DIRECTORY ${WORK_DIR}/unwritable/machine.lists ${WORK_DIR}/read-only)
file(WRITE ${WORK_DIR}/read-only/machine.reg "kept")
file(CHMOD ${WORK_DIR}/read-only/machine.reg PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
# The folder's length with its last separator; the limit is MAX_PATH - 14 = 246 units.
function(folder_of_units units out_var)
  set(base ${WORK_DIR}/long/)
  string(LENGTH "${base}" used)
  math(EXPR padding "${units} - ${used} - 1")
  string(REPEAT "d" ${padding} name)
  file(MAKE_DIRECTORY ${base}${name})
  set(${out_var} ${base}${name} PARENT_SCOPE)
endfunction()
folder_of_units(247 too_long)
foreach(case IN ITEMS "no-such-folder/machine.reg|no-such-folder/machine.reg"
                      "unwritable/machine.reg|unwritable/machine.lists"
                      "read-only/machine.reg|read-only/machine.reg")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 path)
  list(GET case 1 named)
  wine(status out err ${WORK_DIR}/table/pellorvane-probe.exe --scenario ${WORK_DIR}/${path})
  expect("--scenario ${path} exited with ${status}, expected 2: ${out}${err}" status EQUAL 2)
  expect("--scenario ${path} said '${err}', expected one line naming ${named}"
    err MATCHES "^pellorvane-probe: cannot write the scenario file [^\n]*/${named}: error [0-9]+[^\n]*\n$")
endforeach()
wine(status out err ${WORK_DIR}/table/pellorvane-probe.exe --scenario ${too_long}/m.reg)
expect("--scenario in a folder of 247 units exited with ${status}, expected 2: ${out}${err}" status EQUAL 2)
expect("--scenario in a folder of 247 units said '${err}'"
  err MATCHES "^pellorvane-probe: cannot write the scenario file [^\n]*/m\\.reg: error 206[^\n]*\n$")
expect("the folder in the way is gone" IS_DIRECTORY ${WORK_DIR}/unwritable/machine.lists)
file(READ ${WORK_DIR}/read-only/machine.reg kept)
expect("the read-only file was replaced with '${kept}'" kept STREQUAL "kept")
file(GLOB left ${WORK_DIR}/unwritable/* ${WORK_DIR}/read-only/* ${too_long}/* ${WORK_DIR}/captures/*.tmp ${WORK_DIR}/no-such-folder)
string(JOIN " " left_text ${left})
expect("a failed --scenario left '${left_text}'"
  left_text STREQUAL "${WORK_DIR}/read-only/machine.reg ${WORK_DIR}/unwritable/machine.lists")
# A folder of exactly 246 units takes both files.
folder_of_units(246 longest)
wine(status out err ${WORK_DIR}/host/pellorvane-probe.exe --scenario ${longest}/m.reg --timeout 3)
expect("--scenario in a folder of 246 units exited with ${status}: ${out}${err}" status EQUAL 0)
expect("--scenario in a folder of 246 units wrote no m.lists" EXISTS ${longest}/m.lists)
wine(status out err ${WORK_DIR}/host/pellorvane-probe.exe --scenario ${WORK_DIR}/machine.txt)
expect("--scenario machine.txt exited with ${status}, expected 2: ${err}" status EQUAL 2)

execute_process(COMMAND ${WINE_RUN} ${prefix} --stop OUTPUT_QUIET ERROR_QUIET)
if(failures)
  message(FATAL_ERROR "scenario capture:${failures}")
endif()
# The captures stay for reading; the prefix (over a gigabyte) goes.
file(REMOVE_RECURSE ${prefix})
message(STATUS "every machine's capture replays to the same bytes, lists, reads and trials")
