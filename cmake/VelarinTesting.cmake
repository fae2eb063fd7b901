# velarin_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One gtest executable per test folder, one CTest test each: all its cases in one process, because
# starting a Qt process costs about a third of a CPU second, and one per case would make a two-core
# run of the tests longer than their build. Configure -DVELARIN_TEST_WHOLE_EXECUTABLES=OFF to have
# every test case become a CTest test of its own (ctest -R then picks single cases).
option(VELARIN_TEST_WHOLE_EXECUTABLES "One CTest test per test executable rather than per test case" ON)

function(velarin_add_test name)
  # PER_CASE keeps one process per case even in the whole-executable form: for suites a run must be
  # able to leave single cases out of by name (.ci/run's sanitizer exclusions), or whose cases each
  # drive whole running programs.
  cmake_parse_arguments(ARG "PER_CASE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velarin_test_main velarin_test_support ${ARG_LIBS} GTest::gtest GTest::gmock)
  set(environment "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8")
  if(VELARIN_TEST_WHOLE_EXECUTABLES AND NOT ARG_PER_CASE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 900)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${environment}"
               TIMEOUT 120)
endfunction()
