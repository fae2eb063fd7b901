#pragma once

#include "chat/media/export/ChatVideoExporter.h"

// The square copy through FFmpeg: decode, turn upright and crop (libavfilter), 30 frames per second,
// H.264 through libx264, the first sound track copied when it is AAC and turned into AAC otherwise, a
// QuickTime movie with the index at the front. Written to a temporary name beside the output and renamed once
// complete.
class FfmpegSquareVideoExporter final : public ChatVideoExporter {
public:
    // The encoder settings: a fast preset at a medium quality, the profile every player decodes.
    static constexpr const char* kPreset = "veryfast";
    static constexpr int kCrf = 26;
    static constexpr const char* kProfile = "main";
    static constexpr int kFramesPerSecond = 30;

    [[nodiscard]] bool isAvailable() const override;
    void exportSquare(const ChatVideoExportRequest& request,
                      const ChatVideoExportHandle& handle) const override;
};
