# The Windows tests run under Wine, in this build's own prefix and session:
# the fixture wine_prefix makes the prefix and starts its session first, and
# stops the session last.  pellorvane_add_wine_test declares a test in it.

# win64: 64-bit Windows, where a 32-bit host runs under WoW64; win32: 32-bit Windows.
set(PELLORVANE_WINEARCH win64 CACHE STRING "Kind of Windows the Wine prefix of the tests is: win64 or win32")
set_property(CACHE PELLORVANE_WINEARCH PROPERTY STRINGS win64 win32)
set(PELLORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# The one full prefix of the tree: the suite's prefix, and those of the
# tests that need one of their own, are light copies of it (wine-run.sh
# PREFIX --init TEMPLATE), made after wine.prefix.start (fixture wine_template).
set(PELLORVANE_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine-template)
set(PELLORVANE_WINE_RUN ${CMAKE_COMMAND} -E env PELLORVANE_WINEARCH=${PELLORVANE_WINEARCH}
  ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${PELLORVANE_WINEPREFIX})
set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLORVANE_WINE_RUN})

add_test(NAME wine.prefix.start COMMAND ${PELLORVANE_WINE_RUN} --init ${PELLORVANE_WINE_TEMPLATE})
# The session's wineserver, services and desktop, started with their output
# in a log: started by a test instead, they would hold that test's output
# open, and ctest would wait for it until the last Wine test had ended.
add_test(NAME wine.session.start COMMAND ${PELLORVANE_WINE_RUN} --start)
set_tests_properties(wine.session.start PROPERTIES DEPENDS wine.prefix.start)
# --start again without --stop: the first session must end (check_restart.sh).
add_test(NAME wine.session.restart
  COMMAND ${CMAKE_COMMAND} -E env PELLORVANE_WINEARCH=${PELLORVANE_WINEARCH}
    sh ${PROJECT_SOURCE_DIR}/tests/wine/check_restart.sh ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh
    ${PELLORVANE_WINEPREFIX})
set_tests_properties(wine.session.restart PROPERTIES DEPENDS wine.session.start)
add_test(NAME wine.prefix.stop COMMAND ${PELLORVANE_WINE_RUN} --stop)
set_tests_properties(wine.prefix.start PROPERTIES FIXTURES_SETUP "wine_prefix;wine_template")
set_tests_properties(wine.session.start wine.session.restart PROPERTIES FIXTURES_SETUP wine_prefix)
set_tests_properties(wine.prefix.stop PROPERTIES FIXTURES_CLEANUP wine_prefix)
# A hang fails in minutes, under the fixture's own name, and not after ctest's
# default of 1,500 s.  Making a prefix takes a minute on two loaded cores,
# and wine-run.sh makes it twice when the first wineboot misses its deadline.
set_tests_properties(wine.prefix.start PROPERTIES TIMEOUT 480)
set_tests_properties(wine.session.start wine.session.restart wine.prefix.stop PROPERTIES TIMEOUT 180)

# pellorvane_add_wine_test(NAME name COMMAND command... [TIMEOUT seconds]
#   [WORKING_DIRECTORY dir] [PROPERTIES property value...]): test NAME in the
# prefix, run in WORKING_DIRECTORY (default: the current binary directory)
# and stopped after TIMEOUT seconds (default 120), after the session check.
function(pellorvane_add_wine_test)
  cmake_parse_arguments(PARSE_ARGV 0 wine "" "NAME;TIMEOUT;WORKING_DIRECTORY" "COMMAND;PROPERTIES")
  if(NOT wine_TIMEOUT)
    set(wine_TIMEOUT 120)
  endif()
  if(NOT wine_WORKING_DIRECTORY)
    set(wine_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${wine_NAME} COMMAND ${wine_COMMAND} WORKING_DIRECTORY ${wine_WORKING_DIRECTORY})
  set_tests_properties(${wine_NAME} PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    DEPENDS wine.session.independent
    TIMEOUT ${wine_TIMEOUT}
    ${wine_PROPERTIES})
endfunction()

# The prefix really is the kind asked for (the first line Wine writes says so).
pellorvane_add_wine_test(NAME wine.prefix.kind
  COMMAND ${CMAKE_COMMAND} -DSYSTEM_REG=${PELLORVANE_WINEPREFIX}/system.reg -DARCH=${PELLORVANE_WINEARCH}
    -P ${PROJECT_SOURCE_DIR}/tests/wine/check_prefix_kind.cmake)
