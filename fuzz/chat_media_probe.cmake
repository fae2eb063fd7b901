# fuzz targets: chat_media_probe
# The chat media prober on FFmpeg's demuxers, and the square geometry over what it reads, built from
# their own sources: the export flow's coroutines play no part in probing.
pkg_check_modules(VELARIN_FUZZ_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
set(velarin_chat_media_src ${PROJECT_SOURCE_DIR}/src/chat/media)
velarin_add_fuzzer(velarin_fuzz_chat_media_probe ChatMediaProbeFuzz.cpp
  SOURCES ${velarin_chat_media_src}/export/ChatSquareGeometry.cpp
          ${velarin_chat_media_src}/ffmpeg/FfmpegMediaProber.cpp
          ${velarin_chat_media_src}/ffmpeg/FfmpegMovieFile.cpp
  LIBS velarin_core Qt6::Gui PkgConfig::VELARIN_FUZZ_FFMPEG)
