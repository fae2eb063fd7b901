# velarin_layer_headers(<target> [<folder>])
# A library under src/ reaches, by include path, only its own headers and those of the libraries it
# links (and what they link PUBLIC): the headers of its folder are linked into a folder of the build
# tree of its own, at their paths under src/, and that folder is its one include directory. An
# include that skips a layer then fails to compile. <folder> is relative to the current source folder.
function(velarin_layer_headers target)
  set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARGC GREATER 1)
    cmake_path(APPEND folder "${ARGV1}")
  endif()
  cmake_path(RELATIVE_PATH folder BASE_DIRECTORY "${PROJECT_SOURCE_DIR}/src" OUTPUT_VARIABLE relative)
  set(root "${PROJECT_BINARY_DIR}/layers/${target}")
  # Built afresh each time, so a header moved away or removed leaves nothing behind.
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}/${relative}")
  file(GLOB headers CONFIGURE_DEPENDS "${folder}/*.h")
  foreach(header IN LISTS headers)
    cmake_path(GET header FILENAME name)
    file(CREATE_LINK "${header}" "${root}/${relative}/${name}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
