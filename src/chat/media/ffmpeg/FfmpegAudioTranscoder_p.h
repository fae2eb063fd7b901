#pragma once

// Internal to the FFmpeg media library: a sound track turned into AAC for a QuickTime movie whose
// container cannot take the source's codec as it is.

#include "chat/media/ffmpeg/FfmpegMovieFile_p.h"

#include <functional>

namespace ffmpeg_media {

class AudioTranscoder final {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kBitRate = 64000;

    // Opens the decoder for `input` and an AAC encoder of one or two channels; throws
    // std::runtime_error when either cannot be opened.
    explicit AudioTranscoder(const AVStream* input);

    // The encoder, to describe the output stream; its time base is 1/kSampleRate.
    [[nodiscard]] const AVCodecContext* encoder() const { return m_encoder.get(); }

    // Decodes `packet` (nullptr at the end, which flushes everything) and hands each encoded packet,
    // in the encoder's time base, to `write`.
    void feed(const AVPacket* packet, const std::function<void(AVPacket*)>& write);

private:
    void buildFilter(const AVFrame* first);
    void pullFiltered(const std::function<void(AVPacket*)>& write);
    void encode(const AVFrame* frame, const std::function<void(AVPacket*)>& write);

    AVRational m_timeBase;
    CodecContext m_decoder;
    CodecContext m_encoder;
    Graph m_graph;
    AVFilterContext* m_source = nullptr; // owned by m_graph
    AVFilterContext* m_sink = nullptr;   // owned by m_graph
    Frame m_frame;
    Frame m_filtered;
    Packet m_packet;
};

} // namespace ffmpeg_media
