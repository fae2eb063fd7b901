# Writes the program's dynamic list: every symbol its modules name, defined or not. The program exports
# those of them it defines, so each module binds to the program's own objects exactly as if the
# program exported everything, while the program's dynamic symbol table stays a few hundred entries
# long instead of tens of thousands, which every library's symbol lookups at launch would search first.
set(symbols "")
foreach(module IN LISTS MODULES)
  execute_process(COMMAND "${NM}" --dynamic --format=just-symbols "${module}"
                  OUTPUT_VARIABLE names RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${module}: ${result}")
  endif()
  # Versioned references ("name@Qt_6") are other libraries' symbols; the bare name is what counts.
  string(REGEX REPLACE "@[^\n]*" "" names "${names}")
  string(REPLACE "\n" ";" names "${names}")
  list(APPEND symbols ${names})
endforeach()
list(FILTER symbols EXCLUDE REGEX "^$")
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)
list(JOIN symbols "\";\n  \"" body)
set(content "{\n  \"${body}\";\n};\n")
# Rewritten only when it changes, so the program is not linked again for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
