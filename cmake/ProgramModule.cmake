# A module of the program's own: a shared object the program opens when it first needs it, never
# links. It holds only the objects of OBJECTS (object and static libraries), links LIBRARIES, and finds
# everything else it uses in the program, which exports what the module names (src/app). It is
# written where the program finds it in the build tree, FILE_FROM_PROGRAM (relative to the program's
# folder, the installed layout), and installed there.
function(velarin_program_module target)
  cmake_parse_arguments(ARG "" "FILE_FROM_PROGRAM" "OBJECTS;LIBRARIES" ${ARGN})
  set_target_properties(${ARG_OBJECTS} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(${target} MODULE)
  foreach(part IN LISTS ARG_OBJECTS)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${part}>)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${part},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  cmake_path(GET ARG_FILE_FROM_PROGRAM PARENT_PATH folder)
  cmake_path(GET ARG_FILE_FROM_PROGRAM FILENAME file)
  cmake_path(APPEND PROJECT_BINARY_DIR src app "${folder}" OUTPUT_VARIABLE output)
  cmake_path(NORMAL_PATH output)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${file}" PREFIX "" SUFFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${output}")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/velarin)
endfunction()
