# Every built program either carries each module it refers to (the entry is defined in it) or finds
# the module's file where it looks for it, beside itself: a program that does neither ends the first
# time it needs the module. PROGRAMS: the programs, separated by "|"; MODULES: "entry=file" pairs
# separated by "|", the file relative to the program's folder.
string(REPLACE "|" ";" programs "${PROGRAMS}")
string(REPLACE "|" ";" modules "${MODULES}")
set(faults "")
foreach(program IN LISTS programs)
  if(NOT EXISTS "${program}")
    continue() # not built in this tree
  endif()
  execute_process(COMMAND "${READELF}" -Ws --wide "${program}" OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${program}: ${result}")
  endif()
  foreach(module IN LISTS modules)
    string(REGEX REPLACE "=.*" "" entry "${module}")
    string(REGEX REPLACE "^[^=]*=" "" file "${module}")
    # A line of readelf's table ends with the section index (UND: undefined) and the name.
    if(NOT symbols MATCHES " UND ${entry}(\n|$)")
      continue()
    endif()
    if(symbols MATCHES " [0-9]+ ${entry}(\n|$)")
      continue() # defined in the program; the undefined line is the linker's own reference to it
    endif()
    cmake_path(GET program PARENT_PATH folder)
    cmake_path(APPEND folder "${file}" OUTPUT_VARIABLE looked)
    cmake_path(NORMAL_PATH looked)
    if(NOT EXISTS "${looked}")
      string(APPEND faults "\n  ${program}: ${entry} undefined and no ${looked}")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "programs that cannot reach a module:${faults}")
endif()
