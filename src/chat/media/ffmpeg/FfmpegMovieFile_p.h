#pragma once

// Internal to the FFmpeg media library: opening a local movie safely, owners for FFmpeg's objects, and
// the set-up of a filter graph.

// Every FFmpeg header of the library, before the on-demand names: a header read after them would
// have its declarations renamed.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "chat/media/ffmpeg/FfmpegOnDemand.h"

#include <QString>

#include <memory>
#include <string>

namespace ffmpeg_media {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct GraphFree {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct DictionaryFree {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Graph = std::unique_ptr<AVFilterGraph, GraphFree>;

// FFmpeg URL of a local path: the explicit file protocol, so a name like "http:…" or "concat:…" is
// only ever a file name.
[[nodiscard]] QByteArray fileUrl(const QString& path);

// Opens `path` as a QuickTime/MP4 or Matroska movie, reading only that file (no other protocol, no
// external data references). Throws ChatMediaLoadError.
[[nodiscard]] Input openMovie(const QString& path);

// Sets up `graph` as source → `chain` → sink: `sourceFilter` ("buffer", "abuffer") made from
// `sourceArgs`, `sinkFilter` its sink, both kept in `source` and `sink`, then the graph configured.
// Returns FFmpeg's error code (negative) of the first step that failed, so each caller names it.
[[nodiscard]] int setUpFilterGraph(AVFilterGraph& graph, const char* sourceFilter,
                                   const std::string& sourceArgs, const char* sinkFilter,
                                   const std::string& chain, AVFilterContext*& source,
                                   AVFilterContext*& sink);

// The library's messages go nowhere: the program writes no log.
void silenceLibraryLog();

} // namespace ffmpeg_media
