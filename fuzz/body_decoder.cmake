# fuzz targets: body_decoder
# The HTTP layer's decoder of compressed bodies, built from its own source: the session, its
# coroutines and the network play no part in decoding.
find_package(ZLIB REQUIRED)
velarin_add_fuzzer(velarin_fuzz_body_decoder BodyDecoderFuzz.cpp
  SOURCES ${PROJECT_SOURCE_DIR}/src/net/HttpBodyDecoder.h ${PROJECT_SOURCE_DIR}/src/net/HttpBodyDecoder.cpp
  LIBS velarin_core ZLIB::ZLIB)
# Its seeds are compressed with zlib.
target_sources(velarin_fuzz_seeds PRIVATE BodyDecoderSeeds.h BodyDecoderSeeds.cpp)
target_link_libraries(velarin_fuzz_seeds PRIVATE ZLIB::ZLIB)
