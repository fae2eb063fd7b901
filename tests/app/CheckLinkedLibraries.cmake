# The program's launch maps and binds every shared library it names: the media engine's own small
# libraries come from their archives, the keychain opens libsecret (and with it GIO) on its first
# call, and its relative relocations are packed.
execute_process(COMMAND "${READELF}" --dynamic "${PROGRAM}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf failed: ${result}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(library IN LISTS needed)
  if(library MATCHES "libabsl_|libprotobuf|libvpx|libsrtp|libsecret|libgio|libgobject")
    message(FATAL_ERROR "linked as a shared library: ${library}")
  endif()
endforeach()
if(NOT dynamic MATCHES "\\(RELR\\)")
  message(FATAL_ERROR "relative relocations are not packed")
endif()
