# velarin_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One gtest executable per test folder; every test case becomes a CTest test, run in a process of
# its own. With VELARIN_TEST_WHOLE_EXECUTABLES the executable is one CTest test instead, all its
# cases in one process: the sanitizer build takes that form, because an instrumented process needs
# about a second to start and one per case would make its run longer than its build.
option(VELARIN_TEST_WHOLE_EXECUTABLES "One CTest test per test executable rather than per test case" OFF)

function(velarin_add_test name)
  # PER_CASE keeps one process per case even in the whole-executable form: for suites whose cases
  # share process-wide window and focus state.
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
