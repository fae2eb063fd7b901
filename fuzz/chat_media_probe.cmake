# fuzz targets: chat_media_probe
# The chat media prober on FFmpeg's demuxers, and the square geometry over what it reads, built from
# their own sources: the export flow's coroutines play no part in probing.
pkg_check_modules(VELARIN_FUZZ_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
set(velarin_chat_media_src ${PROJECT_SOURCE_DIR}/src/chat/media)
# The prober reaches FFmpeg through the on-demand symbol lookup, which finds the libraries linked here.
velarin_add_fuzzer(velarin_fuzz_chat_media_probe ChatMediaProbeFuzz.cpp
  SOURCES ${velarin_chat_media_src}/export/ChatSquareGeometry.cpp
          ${velarin_chat_media_src}/ffmpeg/FfmpegMediaProber.cpp
          ${velarin_chat_media_src}/ffmpeg/FfmpegMovieFile.cpp
          ${velarin_chat_media_src}/ffmpeg/FfmpegOnDemand.cpp
  LIBS velarin_core Qt6::Gui PkgConfig::VELARIN_FUZZ_FFMPEG)
# Its names would rename FFmpeg's declarations in a file batched after it.
set_source_files_properties(${velarin_chat_media_src}/ffmpeg/FfmpegOnDemand.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
