# The program's launch maps and binds every shared library it names: the media engine's own small
# libraries come from their archives, its FFmpeg, libsrtp's NSS, OpenSSL (the program's own cryptography
# and the engine's DTLS) and the keychain's libsecret (with GIO) are opened on first use, Qt Multimedia
# (with the sound server's client and codecs) and Qt's WebSocket only with the media module, Qt's socket
# library (with Kerberos and the proxy library) only with the network module, and its relative
# relocations are packed. (GIO itself is not checked: the media engine's archive names it too,
# and an instrumented build keeps it.)
execute_process(COMMAND "${READELF}" --dynamic "${PROGRAM}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf failed: ${result}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(library IN LISTS needed)
  if(library MATCHES "libabsl_|libprotobuf|libvpx|libsrtp|libavcodec|libavformat|libavutil|libnss3|libnspr4|libssl|libcrypto|libsecret|libQt6Multimedia|libQt6WebSockets|libQt6Network|libpulse")
    message(FATAL_ERROR "linked as a shared library: ${library}")
  endif()
endforeach()
if(NOT dynamic MATCHES "\\(RELR\\)")
  message(FATAL_ERROR "relative relocations are not packed")
endif()
