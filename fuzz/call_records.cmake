# fuzz targets: call_records
# The call transport's wire forms and checks, built from their own sources: the transport itself
# (coroutines, session closures) plays no part in reading an answer.
set(velarin_calls_src ${PROJECT_SOURCE_DIR}/src/calls)
velarin_add_fuzzer(velarin_fuzz_call_records CallRecordsFuzz.cpp
  SOURCES ${velarin_calls_src}/HTTPCallTransportWire_p.h ${velarin_calls_src}/HTTPCallTransportWire_p.cpp
          ${PROJECT_SOURCE_DIR}/src/live/CallServerSentEvent.h ${PROJECT_SOURCE_DIR}/src/live/CallServerSentEvent.cpp
  LIBS velarin_calls_core velarin_core)
