/*
 * Converts incoming PCM to 24 kHz mono and encodes it as AAC into an MPEG-4 audio file. Samples
 * move from write() through push(), which resamples them into a FIFO, to encode(), which cuts
 * encoder frames from it, and writePackets(), which hands the packets to the muxer. open() must
 * succeed first, and finish() drains each stage in that same order before the trailer is written.
 * A non-null m_format marks the writer as open, and m_failed stays set after the first failure.
 */
#include "chat/capture/FFmpegAacFileWriter_p.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// After FFmpeg's headers, whose declarations it would rename.
#include "chat/media/ffmpeg/FfmpegOnDemand.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Maps to FFmpeg's packed formats, since QAudioFormat describes interleaved samples.
// AV_SAMPLE_FMT_NONE makes open() refuse the input.
AVSampleFormat sampleFormatOf(QAudioFormat::SampleFormat format) {
    switch (format) {
    case QAudioFormat::UInt8:
        return AV_SAMPLE_FMT_U8;
    case QAudioFormat::Int16:
        return AV_SAMPLE_FMT_S16;
    case QAudioFormat::Int32:
        return AV_SAMPLE_FMT_S32;
    case QAudioFormat::Float:
        return AV_SAMPLE_FMT_FLT;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}

} // namespace

FFmpegAacFileWriter::FFmpegAacFileWriter(QString path, QAudioFormat input, qint64 maximumSamples)
    : m_path(std::move(path))
    , m_input(input)
    , m_maximumSamples(maximumSamples) {}

FFmpegAacFileWriter::~FFmpegAacFileWriter() {
    finish();
}

// Counts samples after resampling, whatever the input rate: 36000 queued samples are 1.5 s. The
// count is kept after finish().
double FFmpegAacFileWriter::seconds() const {
    return static_cast<double>(m_samplesQueued) / kSampleRate;
}

bool FFmpegAacFileWriter::isFull() const {
    return m_maximumSamples > 0 && m_samplesQueued >= m_maximumSamples;
}

// Leaves either a writer ready for write() or nothing at all. On failure release() resets
// m_format, so a later finish() does not write a trailer to a file that never got its header.
bool FFmpegAacFileWriter::open() {
    try {
        if (sampleFormatOf(m_input.sampleFormat()) != AV_SAMPLE_FMT_NONE && m_input.channelCount() >= 1 &&
            m_input.sampleRate() > 0 && openEncoder()) {
            return true;
        }
        release();
    } catch (const std::runtime_error&) {
        // FFmpeg's libraries cannot be opened: their first call failed, so nothing of theirs was made.
    }
    // The encoder may have failed after the file was created, so a partial file is removed here.
    QFile::remove(m_path);
    return false;
}

bool FFmpegAacFileWriter::write(const QByteArray& bytes) {
    if (!m_format || m_failed) {
        return false;
    }
    // A chunk may end inside a sample frame: the rest waits for the next chunk, so the samples stay
    // aligned.
    m_partial.append(bytes);
    // With 16-bit stereo a frame is 4 bytes, so 10 pending bytes give 2 frames and 2 bytes stay in
    // m_partial.
    const int bytesPerFrame = m_input.bytesPerFrame();
    const int frames = static_cast<int>(m_partial.size() / bytesPerFrame);
    // A full writer is not a failure: it still returns true, and the caller learns of the cap from
    // isFull().
    if (frames == 0 || isFull()) {
        return true;
    }
    const QByteArray whole = m_partial.left(static_cast<qsizetype>(frames) * bytesPerFrame);
    m_partial.remove(0, whole.size());
    m_failed = !push(reinterpret_cast<const uint8_t*>(whole.constData()), frames) || !encode(false);
    return !m_failed;
}

// Builds the chain in the order FFmpeg needs: the encoder is opened before its parameters are
// copied to the stream, and the header is written last. A failure returns at once and leaves what
// was already made to release(), which open() calls.
bool FFmpegAacFileWriter::openEncoder() {
    const QAudioFormat& input = m_input;
    // The product writes no log: FFmpeg's own messages are silenced.
    av_log_set_level(AV_LOG_QUIET);
    const QByteArray file = QFile::encodeName(m_path);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec || avformat_alloc_output_context2(&m_format, nullptr, "ipod", file.constData()) < 0 ||
        !m_format) {
        return false;
    }
    m_codec = avcodec_alloc_context3(codec);
    if (!m_codec) {
        return false;
    }
    m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_codec->sample_rate = kSampleRate;
    m_codec->bit_rate = kBitRate;
    m_codec->profile = FF_PROFILE_AAC_LOW;
    m_codec->time_base = AVRational{1, kSampleRate};
    av_channel_layout_default(&m_codec->ch_layout, 1);
    // This container keeps the codec's configuration in its header rather than in the packets, and
    // the encoder has to be told so before avcodec_open2.
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER) {
        m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (avcodec_open2(m_codec, codec, nullptr) < 0) {
        return false;
    }
    m_stream = avformat_new_stream(m_format, nullptr);
    if (!m_stream || avcodec_parameters_from_context(m_stream->codecpar, m_codec) < 0) {
        return false;
    }
    // Only a request: avformat_write_header may choose another time base, which is why
    // writePackets rescales each packet.
    m_stream->time_base = m_codec->time_base;

    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, input.channelCount());
    const int made =
        swr_alloc_set_opts2(&m_resampler, &m_codec->ch_layout, AV_SAMPLE_FMT_FLTP, kSampleRate, &inLayout,
                            sampleFormatOf(input.sampleFormat()), input.sampleRate(), 0, nullptr);
    // Freed before the result is tested, so both outcomes release it.
    av_channel_layout_uninit(&inLayout);
    if (made < 0 || swr_init(m_resampler) < 0) {
        return false;
    }
    // Just the initial size; av_audio_fifo_write enlarges the FIFO when more is queued. 1024
    // stands in when the encoder states no frame size.
    m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, m_codec->frame_size > 0 ? m_codec->frame_size : 1024);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_fifo || !m_frame || !m_packet) {
        return false;
    }
    // Opened after everything else has been allocated, so an earlier failure has not touched the
    // disk.
    if (avio_open(&m_format->pb, file.constData(), AVIO_FLAG_WRITE) < 0) {
        return false;
    }
    return avformat_write_header(m_format, nullptr) >= 0;
}

bool FFmpegAacFileWriter::push(const uint8_t* data, int frames) {
    // An upper bound that includes samples the resampler still holds from earlier calls. When
    // flushing with none held it is 0, and there is nothing to do.
    const int capacity = swr_get_out_samples(m_resampler, frames);
    if (capacity <= 0) {
        return true;
    }
    uint8_t* planes[1] = {nullptr};
    if (av_samples_alloc(planes, nullptr, 1, capacity, AV_SAMPLE_FMT_FLTP, 0) < 0) {
        return false;
    }
    const uint8_t* in[1] = {data};
    int converted = swr_convert(m_resampler, planes, capacity, data ? in : nullptr, frames);
    if (converted > 0 && m_maximumSamples > 0) {
        // Cuts the chunk at the cap: with a cap of 48000 and 47900 already queued, 300 converted
        // samples are reduced to 100. At the cap the result is 0, so the flush in finish() adds
        // nothing either.
        converted = static_cast<int>(std::min<qint64>(converted, m_maximumSamples - m_samplesQueued));
    }
    bool ok = converted >= 0;
    if (converted > 0) {
        ok = av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes), converted) == converted;
        m_samplesQueued += converted;
    }
    av_freep(&planes[0]);
    return ok;
}

// Encodes in steps of the encoder's frame size. With 2500 samples queued and frames of 1024, two
// frames are encoded and 452 samples wait for more input; with `flush` they go out as a short last
// frame.
bool FFmpegAacFileWriter::encode(bool flush) {
    const int frameSize = m_codec->frame_size > 0 ? m_codec->frame_size : 1024;
    while (av_audio_fifo_size(m_fifo) >= frameSize || (flush && av_audio_fifo_size(m_fifo) > 0)) {
        const int count = std::min(frameSize, av_audio_fifo_size(m_fifo));
        // The frame is reused, and the encoder may still hold a reference to its previous buffer.
        // Unreferencing drops this side's share and clears the fields, so they are set again on
        // each pass.
        av_frame_unref(m_frame);
        m_frame->nb_samples = count;
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->sample_rate = kSampleRate;
        if (av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout) < 0 ||
            av_frame_get_buffer(m_frame, 0) < 0 ||
            av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->data), count) != count) {
            return false;
        }
        // Timestamps count samples in the encoder's time base of 1/24000 s, so full frames of 1024
        // start at 0, 1024, 2048.
        m_frame->pts = m_samplesEncoded;
        m_samplesEncoded += count;
        if (avcodec_send_frame(m_codec, m_frame) < 0 || !writePackets()) {
            return false;
        }
    }
    if (flush) {
        // A null frame puts the encoder into draining mode, after which it accepts no more input.
        // Flushing therefore belongs in finish() only.
        return avcodec_send_frame(m_codec, nullptr) >= 0 && writePackets();
    }
    return true;
}

// Takes out the packets that are ready after each frame, so the encoder has room for the next one.
// EAGAIN means it wants more input and EOF that draining is complete; both are normal ends.
bool FFmpegAacFileWriter::writePackets() {
    for (;;) {
        const int received = avcodec_receive_packet(m_codec, m_packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return true;
        }
        if (received < 0) {
            return false;
        }
        av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        const int written = av_interleaved_write_frame(m_format, m_packet);
        av_packet_unref(m_packet);
        if (written < 0) {
            return false;
        }
    }
}

void FFmpegAacFileWriter::finish() {
    if (!m_format) {
        return;
    }
    // After a failure the remaining samples are not encoded, but the trailer is still written to
    // close the file with what it already holds.
    if (!m_failed) {
        m_failed = !push(nullptr, 0) || !encode(true);
    }
    av_write_trailer(m_format);
    // Must follow the trailer, which is written through the file that release() closes.
    release();
}

void FFmpegAacFileWriter::release() {
    // Only what was made is freed: a writer whose libraries could not be opened calls none of theirs.
    if (m_format && m_format->pb) {
        // Closed before the context is freed, because the file handle is reached through it.
        avio_closep(&m_format->pb);
    }
    if (m_format) {
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    if (m_codec) {
        avcodec_free_context(&m_codec);
    }
    if (m_resampler) {
        swr_free(&m_resampler);
    }
    if (m_fifo) {
        av_audio_fifo_free(m_fifo);
        // av_audio_fifo_free takes the pointer itself and cannot reset it, unlike the calls here
        // that receive its address.
        m_fifo = nullptr;
    }
    if (m_frame) {
        av_frame_free(&m_frame);
    }
    if (m_packet) {
        av_packet_free(&m_packet);
    }
    // The stream belongs to the format context and was freed with it, so only the pointer is
    // cleared.
    m_stream = nullptr;
}
