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
    const std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> optionsOwner(&options, av_dict_free);
    AVFormatContext* context = nullptr;
    const QByteArray url = fileUrl(path);
    const int rc = avformat_open_input(&context, url.constData(), nullptr, &options);
    if (rc < 0) {
        throw ChatMediaLoadError(rc); // the context is freed by the failed open
    }
    return Input(context);
}

void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace ffmpeg_media
