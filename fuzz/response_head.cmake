# fuzz targets: response_head
# The HTTP transport's reader of answer heads and body framing, built from their own sources: the
# sockets and the session play no part in parsing.
velarin_add_fuzzer(velarin_fuzz_response_head ResponseHeadFuzz.cpp
  SOURCES ${PROJECT_SOURCE_DIR}/src/net/HttpResponseHead.h ${PROJECT_SOURCE_DIR}/src/net/HttpResponseHead.cpp
          ${PROJECT_SOURCE_DIR}/src/net/HttpBodyReader.h ${PROJECT_SOURCE_DIR}/src/net/HttpBodyReader.cpp
  LIBS velarin_core)
