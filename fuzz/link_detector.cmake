# fuzz targets: link_detector
# The finder of links in message text, built from its own source: peer text reaches it unfiltered.
velarin_add_fuzzer(velarin_fuzz_link_detector ChatLinkDetectFuzz.cpp
  SOURCES ${PROJECT_SOURCE_DIR}/src/chat/workspace/ChatLinkDetector.h
          ${PROJECT_SOURCE_DIR}/src/chat/workspace/ChatLinkDetector.cpp
  LIBS velarin_core)
