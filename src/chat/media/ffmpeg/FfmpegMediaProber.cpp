/*
 * Opens a movie, walks its streams once and reports the first real video track, the number of
 * sound tracks and a duration. It relies on what opening the file has already filled in and reads
 * no packets itself. The input is owned locally and closes when probe returns or throws.
 */
#include "chat/media/ffmpeg/FfmpegMediaProber.h"

#include "chat/media/ffmpeg/FfmpegMovieFile_p.h"

#include <cmath>
#include <cstring>

namespace {

// The track's display matrix (a b u / c d v / x y w; 16.16 fixed point, u v w in 2.30), as a
// QTransform in the same row-vector order. A file without one is upright.
QTransform displayTransform(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) {
        return {};
    }
    int32_t m[9];
    // Copied because a byte pointer promises no alignment for 32-bit reads.
    std::memcpy(m, data, sizeof m);
    // The scale differs by column: 65536 stands for 1 in the first two and 1073741824 in the
    // third, so a usual last column comes out as exactly 0, 0, 1.
    constexpr double kFixed16 = 1 << 16;
    constexpr double kFixed30 = 1 << 30;
    return QTransform(m[0] / kFixed16, m[1] / kFixed16, m[2] / kFixed30, m[3] / kFixed16, m[4] / kFixed16,
                      m[5] / kFixed30, m[6] / kFixed16, m[7] / kFixed16, m[8] / kFixed30);
}

double durationSeconds(const AVFormatContext* input) {
    // The overall duration is in microseconds: 2500000 gives 2.5.
    if (input->duration != AV_NOPTS_VALUE && input->duration >= 0) {
        return static_cast<double>(input->duration) / AV_TIME_BASE;
    }
    // No overall duration: the longest track's own.
    double longest = std::nan("");
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0 && stream->time_base.den > 0) {
            const double seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
            // Any comparison with NaN is false, so the first usable track needs the isnan test to
            // get in. A track of 90000 units of 1/30000 s counts as 3 seconds.
            if (std::isnan(longest) || seconds > longest) {
                longest = seconds;
            }
        }
    }
    return longest;
}

} // namespace

ChatMediaProbe FfmpegMediaProber::probe(const QString& path) const {
    const ffmpeg_media::Input input = ffmpeg_media::openMovie(path);
    ChatMediaProbe result;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVCodecParameters* codec = stream->codecpar;
        // Cover art is also stored as a video stream, marked as an attached picture; without this
        // test it could be taken for the movie itself.
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            !result.video) {
            result.video = ChatVideoTrackInfo{QSizeF(codec->width, codec->height), displayTransform(stream)};
        } else if (codec->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++result.audioTrackCount;
        }
    }
    result.durationSeconds = durationSeconds(input.get());
    return result;
}
