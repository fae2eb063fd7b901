# Files compiled on their own rather than in their target's batches (see CMAKE_UNITY_BUILD): each has a
# name in an anonymous namespace that another file of its target also defines. Give the name a unique
# spelling and take the file off this list.
set(velarin_unity_alone
)

# Marks the listed files in the directory of every target that compiles them.
function(velarin_mark_unity_alone dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    if(NOT sources)
      continue()
    endif()
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE absolute)
      cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
      if(relative IN_LIST velarin_unity_alone)
        set_source_files_properties("${absolute}" DIRECTORY "${source_dir}"
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    velarin_mark_unity_alone("${subdir}")
  endforeach()
endfunction()
velarin_mark_unity_alone("${PROJECT_SOURCE_DIR}")
