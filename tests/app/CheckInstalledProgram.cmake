# Installs the program into a scratch prefix and runs the installed copy's smoke test, which opens
# the media and network modules: the program finds them where the installation put them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${result}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY QT_QPA_PLATFORM=none
                        "${PREFIX}/bin/velarin" --release-smoke-test
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output STREQUAL "VELARIN_RELEASE_SMOKE_OK\n")
  message(FATAL_ERROR "the installed program failed (${result}): ${output}${errors}")
endif()
