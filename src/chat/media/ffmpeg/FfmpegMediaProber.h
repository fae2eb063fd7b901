#pragma once

#include "chat/media/export/ChatMediaProber.h"

// Reads a movie's header with FFmpeg's demuxers: no frame is decoded.
class FfmpegMediaProber final : public ChatMediaProber {
public:
    [[nodiscard]] ChatMediaProbe probe(const QString& path) const override;
};
