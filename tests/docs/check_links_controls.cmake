# cmake -DCHECKER=check_links.cmake -DFIXTURES=DIR -P check_links_controls.cmake
#
# The link check's negative controls: each fixture below DIR is a small
# tree with one fault, which the check must reject with that fault's
# message; "sound", whose links all resolve the hard ways (headings with
# code, punctuation, symbols and repeats, a line with ';' and '['), must
# pass.
cmake_minimum_required(VERSION 3.25)
set(cases sound missing-file missing-anchor other-file-anchor outside code-only)
set(expect_sound "")
# The line number proves that a line with ';' and '[' does not shift lines.
set(expect_missing-file "README.md:5: (docs/gone.md) no file")
set(expect_missing-anchor "README.md:3: (#nowhere) no heading #nowhere")
set(expect_other-file-anchor "README.md:3: (docs/page.md#repeated-2) no heading #repeated-2")
set(expect_outside "README.md:3: (../sound/README.md) points outside")
# Links in code are skipped (spans, ``` and ~~~ fences), and the fences' ends are
# found: the link after them counts.
set(expect_code-only "check_links: 1 broken link(s): README.md:13: (gone.md) no file")

set(failures "")
foreach(case IN LISTS cases)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURES}/${case} -P ${CHECKER}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # message() wraps and indents long lines: compare with white space folded.
  string(REGEX REPLACE "[ \t\n]+" " " flat "${output}")
  string(REGEX REPLACE "[ \t\n]+" " " expected "${expect_${case}}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "${case}: a sound tree was rejected:\n${output}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${case}: accepted, expected '${expected}':\n${output}")
  else()
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      list(APPEND failures "${case}: rejected, but without '${expected}':\n${output}")
    endif()
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
list(LENGTH cases count)
message(STATUS "check_links controls: ${count} fixtures judged as expected")
