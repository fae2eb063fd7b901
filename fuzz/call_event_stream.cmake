# fuzz targets: call_event_stream
# The call event stream's reader alone, built from its own sources: the session that opens the
# stream (coroutines, network, keychain) plays no part in cutting it into events.
set(velarin_live_src ${PROJECT_SOURCE_DIR}/src/live)
velarin_add_fuzzer(velarin_fuzz_call_event_stream CallEventStreamFuzz.cpp
  SOURCES ${velarin_live_src}/CallEventStreamParser.h ${velarin_live_src}/CallEventStreamParser.cpp
          ${velarin_live_src}/CallServerSentEvent.h ${velarin_live_src}/CallServerSentEvent.cpp
  LIBS velarin_core)
