# fuzz targets: livekit_signal
# The signalling message handler alone with the generated protocol: the socket client around it
# plays no part in judging the server's messages.
set(velarin_livekit_src ${PROJECT_SOURCE_DIR}/src/calls/livekit)
velarin_add_fuzzer(velarin_fuzz_livekit_signal LiveKitSignalFuzz.cpp
  SOURCES LiveKitSignalSeeds.h LiveKitSignalSeeds.cpp
          ${velarin_livekit_src}/LiveKitSignalHandler.h ${velarin_livekit_src}/LiveKitSignalHandler.cpp
  LIBS velarin_livekit_proto velarin_core)
target_sources(velarin_fuzz_seeds PRIVATE LiveKitSignalSeeds.h LiveKitSignalSeeds.cpp)
target_link_libraries(velarin_fuzz_seeds PRIVATE velarin_livekit_proto)
