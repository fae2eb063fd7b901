/*
 * Opens local movies with FFmpeg and wires up its filter graphs. Opening narrows the allowed
 * protocols and formats before the file is touched, then either returns an owning handle or
 * throws. The graph set-up returns error codes instead, and the log level it all runs under is set
 * once for the whole process.
 */
#include "chat/media/ffmpeg/FfmpegMovieFile_p.h"

#include "chat/media/export/ChatMediaProber.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace ffmpeg_media {

QByteArray fileUrl(const QString& path) {
    return QByteArrayLiteral("file:") + path.toUtf8();
}

Input openMovie(const QString& path) {
    silenceLibraryLog();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The demuxers of what our recorder writes; every other format's parser stays out of reach.
    av_dict_set(&options, "format_whitelist", "mov,matroska", 0);
    // Owns the variable, not the dictionary: the open call frees what it was given and puts the
    // unused options in its place, so the pointer must be read at the end.
    const std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> optionsOwner(&options, av_dict_free);
    AVFormatContext* context = nullptr;
    const QByteArray url = fileUrl(path);
    const int rc = avformat_open_input(&context, url.constData(), nullptr, &options);
    if (rc < 0) {
        throw ChatMediaLoadError(rc); // the context is freed by the failed open
    }
    return Input(context);
}

int setUpFilterGraph(AVFilterGraph& graph, const char* sourceFilter, const std::string& sourceArgs,
                     const char* sinkFilter, const std::string& chain, AVFilterContext*& source,
                     AVFilterContext*& sink) {
    // Both filters belong to the graph once created, so the early returns leave them to be freed
    // with it.
    int rc = avfilter_graph_create_filter(&source, avfilter_get_by_name(sourceFilter), "in",
                                          sourceArgs.c_str(), nullptr, &graph);
    if (rc < 0) {
        return rc;
    }
    rc = avfilter_graph_create_filter(&sink, avfilter_get_by_name(sinkFilter), "out", nullptr, nullptr,
                                      &graph);
    if (rc < 0) {
        return rc;
    }
    // The chain's open ends: its input is the source's output, its output the sink's input.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        return AVERROR(ENOMEM);
    }
    // An unlabelled start and end of a chain are taken to be called "in" and "out", so these names
    // join it to the two filters.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    rc = avfilter_graph_parse_ptr(&graph, chain.c_str(), &inputs, &outputs, nullptr);
    // Parsing rewrites both lists to hold the ends still open, so they are freed whether it
    // succeeded or not.
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (rc < 0) {
        return rc;
    }
    // Comes last because it checks the finished links and settles the formats between them.
    return avfilter_graph_config(&graph, nullptr);
}

void silenceLibraryLog() {
    static std::once_flag once;
    // Several threads may open movies at once. If the call throws because the library cannot be
    // opened, the flag stays unset and the next caller tries again.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace ffmpeg_media
