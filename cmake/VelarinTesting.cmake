# velarin_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One gtest executable per test folder, one CTest test each: all its cases in one process, because
# starting a Qt process costs about a third of a CPU second, and one per case would make a two-core
# run of the tests longer than their build. Configure -DVELARIN_TEST_WHOLE_EXECUTABLES=OFF to have
# every test case become a CTest test of its own (ctest -R then picks single cases).
option(VELARIN_TEST_WHOLE_EXECUTABLES "One CTest test per test executable rather than per test case" ON)

# Every test sees this folder as the user's home and XDG folders: it stands in for the real ones, and
# the test main gives each test process folders of its own in the temporary folder. The fixture
# empties it before the tests and fails after them when anything was written there.
set(VELARIN_OUTSIDE_HOME "${CMAKE_BINARY_DIR}/tests/outside-home")
set(VELARIN_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "LANG=C.UTF-8"
  "HOME=${VELARIN_OUTSIDE_HOME}"
  "XDG_CONFIG_HOME=${VELARIN_OUTSIDE_HOME}/.config"
  "XDG_DATA_HOME=${VELARIN_OUTSIDE_HOME}/.local/share"
  "XDG_STATE_HOME=${VELARIN_OUTSIDE_HOME}/.local/state"
  "XDG_CACHE_HOME=${VELARIN_OUTSIDE_HOME}/.cache")
add_test(NAME velarin_outside_home_emptied
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${VELARIN_OUTSIDE_HOME}")
add_test(NAME velarin_outside_home_untouched
  COMMAND ${CMAKE_COMMAND} -DFOLDER=${VELARIN_OUTSIDE_HOME} -P ${CMAKE_CURRENT_LIST_DIR}/CheckOutsideHome.cmake)
set_tests_properties(velarin_outside_home_emptied PROPERTIES FIXTURES_SETUP velarin_outside_home)
set_tests_properties(velarin_outside_home_untouched PROPERTIES FIXTURES_CLEANUP velarin_outside_home)

# set_tests_properties(<test> PROPERTIES <properties...>) for a test added with add_test(), with the
# environment above and the fixture that checks the stand-in home.
function(velarin_test_properties test)
  set_tests_properties(${test} PROPERTIES ${ARGN}
    ENVIRONMENT "${VELARIN_TEST_ENVIRONMENT}"
    FIXTURES_REQUIRED velarin_outside_home)
endfunction()

function(velarin_add_test name)
  # PER_CASE keeps one process per case even in the whole-executable form: for suites a run must be
  # able to leave single cases out of by name (.ci/run's sanitizer exclusions), or whose cases each
  # drive whole running programs.
  cmake_parse_arguments(ARG "PER_CASE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velarin_test_main velarin_test_support ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(VELARIN_TEST_WHOLE_EXECUTABLES AND NOT ARG_PER_CASE)
    add_test(NAME ${name} COMMAND ${name})
    velarin_test_properties(${name} TIMEOUT 900)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${VELARIN_TEST_ENVIRONMENT}"
               FIXTURES_REQUIRED velarin_outside_home
               TIMEOUT 120)
endfunction()
