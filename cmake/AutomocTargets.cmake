# moc follows every #include it can resolve, to expand macros before it reads a class, and AUTOMOC
# hands it the compiler's own header folders too (the standard library, libc): for each Qt class
# header, in each build folder, moc parsed the standard library behind Qt's headers, half of its
# time, for nothing it writes (no class of ours is declared through a standard library macro). moc
# therefore runs through a wrapper that leaves the compiler's folders out; ours and Qt's stay.
get_target_property(velarin_moc Qt6::moc LOCATION)
set(velarin_moc_skipped "")
foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  string(APPEND velarin_moc_skipped "    '-I${folder}') continue ;;\n")
endforeach()
set(velarin_moc_wrapper "${PROJECT_BINARY_DIR}/velarin-moc")
file(CONFIGURE OUTPUT "${velarin_moc_wrapper}" @ONLY CONTENT [[#!/bin/sh
# Made by cmake/AutomocTargets.cmake: moc without the compiler's own header folders.
for arg do
  shift
  case "$arg" in
@velarin_moc_skipped@  esac
  set -- "$@" "$arg"
done
exec '@velarin_moc@' "$@"
]])
file(CHMOD "${velarin_moc_wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(velarin_automoc_targets dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE "${velarin_moc_wrapper}")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    velarin_automoc_targets("${subdir}")
  endforeach()
endfunction()
velarin_automoc_targets("${PROJECT_SOURCE_DIR}")
