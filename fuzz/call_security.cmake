# A call's media-key envelope from outside: its JSON form and its opening. Built from the envelope's
# own sources: the rest of the call layer plays no part in them.
set(velarin_calls_core_src ${PROJECT_SOURCE_DIR}/src/calls/core)
velarin_add_fuzzer(velarin_fuzz_call_envelope CallEnvelopeFuzz.cpp
  SOURCES ${velarin_calls_core_src}/CallSecurity.h ${velarin_calls_core_src}/CallSecurity.cpp
          ${velarin_calls_core_src}/CallKeyEnvelope.cpp ${velarin_calls_core_src}/CallLabels.h
  LIBS velarin_e2ee velarin_core OpenSSL::Crypto)
