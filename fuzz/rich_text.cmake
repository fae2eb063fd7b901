# fuzz targets: rich_text
# The splitter of message text into prose and code, built from its own source: peer text reaches it
# unfiltered.
velarin_add_fuzzer(velarin_fuzz_rich_text RichTextFuzz.cpp
  SOURCES ${PROJECT_SOURCE_DIR}/src/chat/timeline/ChatRichText.h
          ${PROJECT_SOURCE_DIR}/src/chat/timeline/ChatRichText.cpp
  LIBS velarin_core)
