# regsvr32 over PellorvaneTestFilters.dll (FILTERS), in a Wine prefix of its
# own (the fixed classes would collide with the suite's), of kind WINEARCH,
# a light copy of WINE_TEMPLATE:
#   - registering writes every class, served by the DLL's own path, in the
#     32-bit view only;
#   - a copy of the DLL elsewhere (the same file name) takes every class
#     over, and registering it again changes nothing;
#   - /u of a copy that serves none of the classes fails, says it removed
#     nothing and names the copy that serves them, and leaves them;
#   - the crashing and the hanging class crash and hang: pellorvane-probe
#     (PROBE, with Pellorvane.dll and the stand-in QXIntrfu.dll beside it)
#     finds them so with --isolate;
#   - a class served by another DLL stops registering the fixed set before
#     anything is written, and /u leaves it;
#   - an imported scenario's class that the machine serves (Wine's
#     Scripting.Dictionary) is taken over, said so, and given back by /u:
#     the classes' export equals the one before; what cannot be replayed (a
#     key that is no class identifier, a per-user server) is named and the
#     rest registered.
cmake_minimum_required(VERSION 3.25)

set(ENV{PELLORVANE_WINEARCH} ${WINEARCH})
set(prefix ${WORK_DIR}/wineprefix)
file(REMOVE_RECURSE ${WORK_DIR})
set(failures "")

# wine(OUT_STATUS OUT_TEXT ARGS...): runs a Windows program; stdout and stderr together.
function(wine status_var text_var)
  execute_process(COMMAND ${WINE_RUN} ${prefix} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REPLACE "\r" "" out "${out}")
  set(${status_var} ${status} PARENT_SCOPE)
  set(${text_var} "${out}" PARENT_SCOPE)
endfunction()

# expect(WHAT CONDITION...): records WHAT unless the if() condition holds.
function(expect what)
  if(NOT (${ARGN}))
    set(failures "${failures}\n  ${what}" PARENT_SCOPE)
  endif()
endfunction()

# servers(VIEW): every class's registry text in VIEW (32 or 64), one reg call.
function(servers view)
  wine(status text reg query "HKLM\\Software\\Classes\\CLSID" /s /reg:${view})
  set(classes_text_${view} "${text}" PARENT_SCOPE)
endfunction()

# server(CLSID VIEW OUT): the InprocServer32 the class has in the last
# servers(VIEW), or "".
function(server clsid view out_var)
  set(path "")
  if(classes_text_${view} MATCHES "CLSID\\\\${clsid}\\\\InprocServer32\n[ \t]+\\(Default\\)[ \t]+REG_[A-Z_]*SZ[ \t]+([^\n]+)")
    string(STRIP "${CMAKE_MATCH_1}" path)
  endif()
  set(${out_var} "${path}" PARENT_SCOPE)
endfunction()
set(none "")

# apartments(CLSID VIEW OUT): the class's ThreadingModel in the last servers(VIEW), or "".
function(apartments clsid view out_var)
  set(model "")
  if(classes_text_${view} MATCHES "CLSID\\\\${clsid}\\\\InprocServer32\n([ \t]+[^\n]*\n)*[ \t]+ThreadingModel[ \t]+REG_SZ[ \t]+([^\n]+)")
    string(STRIP "${CMAKE_MATCH_2}" model)
  endif()
  set(${out_var} "${model}" PARENT_SCOPE)
endfunction()

# Without its copy of the template, Wine would quietly make a whole prefix on the first program.
execute_process(COMMAND ${WINE_RUN} ${prefix} --init ${WINE_TEMPLATE} RESULT_VARIABLE init_status
  OUTPUT_VARIABLE init_output ERROR_VARIABLE init_output)
if(NOT init_status EQUAL 0)
  message(FATAL_ERROR "the prefix ${prefix} could not be made from ${WINE_TEMPLATE} (${init_status}):\n${init_output}")
endif()
foreach(copy IN ITEMS first second)
  file(COPY ${FILTERS} DESTINATION ${WORK_DIR}/${copy})
endforeach()
get_filename_component(name ${FILTERS} NAME)
execute_process(COMMAND env WINEPREFIX=${prefix} WINEDEBUG=-all winepath -w ${WORK_DIR}/first/${name}
  OUTPUT_VARIABLE first OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND env WINEPREFIX=${prefix} WINEDEBUG=-all winepath -w ${WORK_DIR}/second/${name}
  OUTPUT_VARIABLE second OUTPUT_STRIP_TRAILING_WHITESPACE)

# The three fixed classes and the DLL's own (standin_filters.h).
set(classes {8269AA62-4083-4039-A987-AAFC46F51132} {C3CA19EC-09CD-4E72-A5E3-46ED72AB434C}
  {10F42382-9799-449B-8D98-492087050256})
foreach(last IN ITEMS 501 502 503 510 511 512 513)
  list(APPEND classes {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E${last}})
endforeach()
set(mp3 {8269AA62-4083-4039-A987-AAFC46F51132})

wine(status text regsvr32 /s ${WORK_DIR}/first/${name})
expect("regsvr32 of the first copy exited with ${status}: ${text}" status EQUAL 0)
servers(32)
if(WINEARCH STREQUAL win64)
  servers(64)
endif()
foreach(clsid IN LISTS classes)
  server(${clsid} 32 path)
  expect("after registering, ${clsid} is served by '${path}', expected ${first}" path STREQUAL first)
  if(WINEARCH STREQUAL win64)
    server(${clsid} 64 path)
    expect("after registering, ${clsid} is in the 64-bit view too ('${path}')" path STREQUAL none)
  endif()
endforeach()

# Encoder components of the crashing and the hanging class, at the stand-in's
# default root, as the test kit's README.txt writes them.
set(encoders "HKLM\\Software\\QXIntrfu Stand-in\\CATEGORY_Encoder_Unicode")
wine(status text reg add "${encoders}\\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E512}" /v "Media Format" /d crashes /f /reg:32)
wine(status text reg add "${encoders}\\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E513}" /v "Media Format" /d hangs /f /reg:32)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QXINTRFU_STANDIN_ROOT
    ${WINE_RUN} ${prefix} ${PROBE} --json --explain --isolate --timeout 3
  OUTPUT_VARIABLE probe_json ERROR_QUIET)
string(REGEX MATCHALL "\"cause\": \"[a-z-]+\"" causes "${probe_json}")
set(expected_causes "\"cause\": \"crashed\"" "\"cause\": \"timed-out\"")
expect("the probe found the causes '${causes}' for the crashing and the hanging class:\n${probe_json}"
  causes STREQUAL expected_causes)
wine(status text reg delete "HKLM\\Software\\QXIntrfu Stand-in" /f /reg:32)

# refused(WHAT DLL SERVER): registering DLL fails and names mp3's class and SERVER.
function(refused what dll server)
  wine(status text regsvr32 /s ${dll})
  expect("regsvr32 ${what} exited with ${status}, expected a failure" NOT status EQUAL 0)
  string(FIND "${text}" "the class ${mp3} is registered already, served by ${server}" named)
  expect("regsvr32 ${what} did not name the class and its server:\n${text}" NOT named EQUAL -1)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# served_by(WHAT SERVER): after WHAT, every class is served by SERVER ("" : none).
function(served_by what expected)
  servers(32)
  foreach(clsid IN LISTS classes)
    server(${clsid} 32 path)
    expect("${what}: ${clsid} is served by '${path}', expected '${expected}'" path STREQUAL expected)
    # Both: a host's MTA thread gets the object itself, not a proxy into a main STA that may never pump.
    if(NOT expected STREQUAL "")
      apartments(${clsid} 32 model)
      expect("${what}: ${clsid} has ThreadingModel '${model}', expected 'Both'" model STREQUAL "Both")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# The kit unpacked again elsewhere and registered: its classes move to the
# new copy, and a host team's script that registers it on every run over a
# kept prefix registers the same copy twice.
foreach(round IN ITEMS "registering a second copy" "registering the second copy again")
  wine(status text regsvr32 /s ${WORK_DIR}/second/${name})
  expect("${round} exited with ${status}: ${text}" status EQUAL 0)
  served_by("${round}" "${second}")
endforeach()

# unregistered_nothing(WHAT DLL NAMED): /u of DLL fails and says it removed nothing, naming NAMED.
function(unregistered_nothing what dll named)
  wine(status text regsvr32 /s /u ${dll})
  expect("regsvr32 /u ${what} exited with ${status}, expected a failure" NOT status EQUAL 0)
  string(FIND "${text}" "removed nothing: ${named}" said)
  expect("regsvr32 /u ${what} did not say 'removed nothing: ${named}':\n${text}" NOT said EQUAL -1)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
unregistered_nothing("of the first copy, which serves none of the classes" ${WORK_DIR}/first/${name}
  "this file serves none of its classes; ${second} does")
served_by("/u of the first copy" "${second}")

wine(status text regsvr32 /s /u ${WORK_DIR}/second/${name})
expect("regsvr32 /u exited with ${status}: ${text}" status EQUAL 0)
served_by("/u of the second copy" "${none}")
unregistered_nothing("with nothing registered" ${WORK_DIR}/second/${name} "none of its classes is registered")

# A real mp3 encoder on the machine.
set(real_encoder "C:\\Program Files\\Encoder\\mp3enc.dll")
wine(status text reg add "HKLM\\Software\\Classes\\CLSID\\${mp3}\\InprocServer32" /ve /d "${real_encoder}" /f /reg:32)
refused("over a real encoder's class" ${WORK_DIR}/first/${name} "${real_encoder}")
servers(32)
foreach(clsid IN LISTS classes)
  server(${clsid} 32 path)
  if(clsid STREQUAL mp3)
    expect("the real encoder's class is served by '${path}'" path STREQUAL real_encoder)
  else()
    expect("a refused registration wrote ${clsid} ('${path}')" path STREQUAL none)
  endif()
endforeach()
wine(status text regsvr32 /s /u ${WORK_DIR}/first/${name})
servers(32)
server(${mp3} 32 path)
expect("regsvr32 /u removed the real encoder's class ('${path}')" path STREQUAL real_encoder)

# --- A scenario's classes over the machine's own ---
# Scripting.Dictionary, which Wine's scrrun.dll serves, as a customer's
# encoders are served by Windows or a codec pack: a replay takes it over and
# /u gives it back, key for key; the kit's own class beside it.
set(dictionary {EE09B103-97E0-11CF-978F-00A02463E06F})
set(own {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E501})
set(per_user {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E502})
set(saved_key "HKLM\\Software\\Pellorvane Test Filters Saved Classes")

# export_classes(FILE): the 32-bit view's classes as reg export writes them.
function(export_classes file)
  wine(status text reg export "HKLM\\Software\\Classes" ${WORK_DIR}/${file} /y /reg:32)
  expect("reg export to ${file} exited with ${status}: ${text}" status EQUAL 0)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# same_export(WHAT): the classes as export_classes(machine.reg) found them, and no saved class left.
function(same_export what)
  export_classes(after.reg)
  file(SHA256 ${WORK_DIR}/machine.reg before)
  file(SHA256 ${WORK_DIR}/after.reg after)
  expect("${what}: the machine's classes differ from before the replay (machine.reg, after.reg)" before STREQUAL after)
  wine(status text reg query "${saved_key}" /reg:32)
  expect("${what}: saved classes are left:\n${text}" NOT status EQUAL 0)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# scenario(NAME KEY...): a scenario whose Classes hold KEY... ("unknown-only" each), imported.
function(scenario name)
  set(text "Windows Registry Editor Version 5.00\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters]\r\n")
  foreach(key IN LISTS ARGN)
    string(APPEND text "\r\n[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes\\${key}]\r\n\"Stand-in Kind\"=\"unknown-only\"\r\n")
  endforeach()
  file(WRITE ${WORK_DIR}/${name}.reg "${text}")
  wine(status text reg import ${WORK_DIR}/${name}.reg /reg:32)
  expect("reg import ${name}.reg exited with ${status}: ${text}" status EQUAL 0)
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

servers(32)
server(${dictionary} 32 machines_server)
expect("the prefix has no Scripting.Dictionary to take over" machines_server MATCHES "scrrun\\.dll$")
export_classes(machine.reg)
scenario(system-class ${dictionary} ${own})
wine(status text regsvr32 /s ${WORK_DIR}/first/${name})
expect("regsvr32 over a scenario of the machine's class exited with ${status}: ${text}" status EQUAL 0)
string(FIND "${text}" "took over the scenario's class ${dictionary} from ${machines_server} for this replay" said)
expect("regsvr32 did not say that it took over ${dictionary}:\n${text}" NOT said EQUAL -1)
set(classes ${dictionary} ${own})
served_by("a replay of the machine's class" "${first}")
# The kit unpacked again: the second copy takes the classes over from the first, not from the machine.
wine(status text regsvr32 /s ${WORK_DIR}/second/${name})
expect("regsvr32 of the second copy over the replay exited with ${status}: ${text}" status EQUAL 0)
served_by("the second copy over the replay" "${second}")
# The next scenario's import deletes the scenario's key: the saved classes outlive it.
scenario(system-class ${dictionary} ${own})
wine(status text regsvr32 /s ${WORK_DIR}/second/${name})
expect("regsvr32 of the next scenario exited with ${status}: ${text}" status EQUAL 0)
served_by("the next scenario" "${second}")
wine(status text regsvr32 /s /u ${WORK_DIR}/second/${name})
expect("regsvr32 /u after the replay exited with ${status}: ${text}" status EQUAL 0)
same_export("/u after the replay")

# What cannot be replayed is named, with why, and the rest replays: a key
# that is not a class identifier (a ProgID, which CLSIDFromString would
# take), and a class that the user has a server for, which COM prefers.
wine(status text reg add "HKCU\\Software\\Classes\\CLSID\\${per_user}\\InprocServer32" /ve /d "C:\\per-user\\enc.dll" /f /reg:32)
scenario(unreplayable Scripting.Dictionary ${dictionary} ${per_user} ${own})
wine(status text regsvr32 /s ${WORK_DIR}/first/${name})
expect("regsvr32 over what cannot be replayed exited with ${status}, expected a failure" NOT status EQUAL 0)
foreach(named IN ITEMS "the scenario's key \"Scripting.Dictionary\" under Classes is not a class identifier"
                       "the scenario's class ${per_user} is registered for this user, served by C:\\per-user\\enc.dll")
  string(FIND "${text}" "${named}" said)
  expect("regsvr32 over what cannot be replayed did not say '${named}':\n${text}" NOT said EQUAL -1)
endforeach()
served_by("the classes that can be replayed" "${first}")
servers(32)
server(${per_user} 32 path)
expect("the per-user class was registered for the machine ('${path}')" path STREQUAL none)
wine(status text reg query "HKLM\\Software\\Classes\\CLSID\\Scripting.Dictionary" /reg:32)
expect("a ProgID was registered as a class:\n${text}" NOT status EQUAL 0)
wine(status text regsvr32 /s /u ${WORK_DIR}/first/${name})
expect("regsvr32 /u after the partial replay exited with ${status}: ${text}" status EQUAL 0)
same_export("/u after the partial replay")
wine(status text reg delete "HKCU\\Software\\Classes\\CLSID\\${per_user}" /f /reg:32)
wine(status text reg delete "HKLM\\Software\\Pellorvane Test Filters" /f /reg:32)

execute_process(COMMAND env WINEPREFIX=${prefix} sh -c "wineserver -k 2>/dev/null; wineserver -w")
if(failures)
  message(FATAL_ERROR "self-registration of ${name}:${failures}")
endif()
message(STATUS "${name}: registers its classes in the 32-bit view, takes them over from another copy, refuses other servers' classes outside a replay, takes a scenario's over and gives them back")
