/*
 * Re-encodes one sound track to AAC: packets go through a decoder, a resampling filter graph and
 * an encoder, and leave through the caller's callback. Each stage is drained before it gets more
 * input, so nothing piles up between them. Packets must be fed in order and closed with a single
 * null packet, after which the codecs have been flushed and take no more. The frames and the
 * packet are reused from call to call, so one object serves one track on one thread at a time.
 */
#include "chat/media/ffmpeg/FfmpegAudioTranscoder_p.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
}

#include <stdexcept>
#include <string>

namespace ffmpeg_media {

namespace {

// FFmpeg signals failure by a negative code. The code is dropped here and only the name of the
// step travels on.
void checkAudio(int rc, const char* what) {
    if (rc < 0) {
        throw std::runtime_error(what);
    }
}

} // namespace

// Each FFmpeg object goes straight into an owning member, so a throw halfway through frees those
// already made.
AudioTranscoder::AudioTranscoder(const AVStream* input)
    : m_timeBase(input->time_base)
    , m_frame(av_frame_alloc())
    , m_filtered(av_frame_alloc())
    , m_packet(av_packet_alloc()) {
    if (!m_frame || !m_filtered || !m_packet) {
        throw std::runtime_error("memory");
    }
    const AVCodec* decoder = avcodec_find_decoder(input->codecpar->codec_id);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!decoder || !encoder) {
        throw std::runtime_error("audio codec");
    }
    m_decoder.reset(avcodec_alloc_context3(decoder));
    m_encoder.reset(avcodec_alloc_context3(encoder));
    if (!m_decoder || !m_encoder) {
        throw std::runtime_error("memory");
    }
    checkAudio(avcodec_parameters_to_context(m_decoder.get(), input->codecpar), "audio decoder");
    // Tells the decoder the unit of the packets' timestamps, which feed passes on unscaled.
    m_decoder->pkt_timebase = input->time_base;
    checkAudio(avcodec_open2(m_decoder.get(), decoder, nullptr), "audio decoder");

    // Mono stays mono; anything wider is mixed down to stereo.
    av_channel_layout_default(&m_encoder->ch_layout, input->codecpar->ch_layout.nb_channels == 1 ? 1 : 2);
    // This format and rate must agree with the aformat step in buildFilter, which delivers the
    // encoder's frames.
    m_encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_encoder->sample_rate = kSampleRate;
    m_encoder->bit_rate = kBitRate;
    m_encoder->time_base = AVRational{1, kSampleRate};
    // Puts the codec's setup data into the context rather than the packets, for the container's
    // header. It has to be set before the encoder is opened.
    m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    checkAudio(avcodec_open2(m_encoder.get(), encoder, nullptr), "audio encoder");
}

// Works from a decoded frame because the real sample format, rate and layout are certain only once
// the decoder has produced one.
void AudioTranscoder::buildFilter(const AVFrame* first) {
    m_graph.reset(avfilter_graph_alloc());
    if (!m_graph) {
        throw std::runtime_error("memory");
    }
    char layout[64] = {};
    if (first->ch_layout.nb_channels <= 0 ||
        av_channel_layout_describe(&first->ch_layout, layout, sizeof layout) < 0 || first->sample_rate <= 0 ||
        !av_get_sample_fmt_name(static_cast<AVSampleFormat>(first->format))) {
        throw std::runtime_error("audio format");
    }
    // For stereo planar float at 44100 Hz in milliseconds this reads
    // time_base=1/1000:sample_rate=44100:sample_fmt=fltp:channel_layout=stereo.
    const std::string source =
        "time_base=" + std::to_string(m_timeBase.num) + "/" + std::to_string(m_timeBase.den) +
        ":sample_rate=" + std::to_string(first->sample_rate) +
        ":sample_fmt=" + av_get_sample_fmt_name(static_cast<AVSampleFormat>(first->format)) +
        ":channel_layout=" + layout;
    char target[64] = {};
    av_channel_layout_describe(&m_encoder->ch_layout, target, sizeof target);
    const std::string chain = std::string("aresample=") + std::to_string(kSampleRate) +
                              ",aformat=sample_fmts=fltp:sample_rates=" + std::to_string(kSampleRate) +
                              ":channel_layouts=" + target;
    checkAudio(
        ffmpeg_media::setUpFilterGraph(*m_graph, "abuffer", source, "abuffersink", chain, m_source, m_sink),
        "audio filter");
    // The encoder takes frames of exactly its own size, the last one excepted.
    av_buffersink_set_frame_size(m_sink, static_cast<unsigned>(m_encoder->frame_size));
}

void AudioTranscoder::feed(const AVPacket* packet, const std::function<void(AVPacket*)>& write) {
    const int sent = avcodec_send_packet(m_decoder.get(), packet);
    // A damaged packet is passed over, so one bad spot does not end the whole track.
    if (sent < 0 && sent != AVERROR_INVALIDDATA) {
        throw std::runtime_error("audio decode");
    }
    // Emptied until the decoder asks for more; frames left inside could make it refuse the next
    // packet with EAGAIN, which counts as a failure above.
    for (;;) {
        const int rc = avcodec_receive_frame(m_decoder.get(), m_frame.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            break;
        }
        if (rc == AVERROR_INVALIDDATA) {
            continue;
        }
        checkAudio(rc, "audio decode");
        if (!m_graph) {
            buildFilter(m_frame.get());
        }
        // The filter reads pts, which the decoder may leave unset; the best-effort value fills
        // such gaps where it can.
        m_frame->pts = m_frame->best_effort_timestamp;
        // With no flags set the source takes over the frame's data and leaves m_frame empty for
        // the next round.
        checkAudio(av_buffersrc_add_frame_flags(m_source, m_frame.get(), 0), "audio filter");
        pullFiltered(write);
    }
    // The flush follows the data: the decoder is drained by now, then the filter gives up its
    // last, perhaps short, frame, then the encoder is ended. If no frame was ever decoded there is
    // no graph, and only the encoder is flushed.
    if (!packet) {
        if (m_graph) {
            checkAudio(av_buffersrc_add_frame_flags(m_source, nullptr, 0), "audio filter");
            pullFiltered(write);
        }
        encode(nullptr, write);
    }
}

void AudioTranscoder::pullFiltered(const std::function<void(AVPacket*)>& write) {
    for (;;) {
        const int rc = av_buffersink_get_frame(m_sink, m_filtered.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            return;
        }
        checkAudio(rc, "audio filter");
        // The encoder counts time in samples, so a frame at 0.5 s gets pts 24000.
        m_filtered->pts =
            av_rescale_q(m_filtered->pts, av_buffersink_get_time_base(m_sink), m_encoder->time_base);
        encode(m_filtered.get(), write);
        av_frame_unref(m_filtered.get());
    }
}

// One frame may yield no packet at all, as the encoder can hold some back; a null frame brings out
// the rest.
void AudioTranscoder::encode(const AVFrame* frame, const std::function<void(AVPacket*)>& write) {
    checkAudio(avcodec_send_frame(m_encoder.get(), frame), "audio encode");
    for (;;) {
        const int rc = avcodec_receive_packet(m_encoder.get(), m_packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            return;
        }
        checkAudio(rc, "audio encode");
        // The packet is lent for the length of the call: it is emptied right after, so a callback
        // that keeps the data needs its own reference.
        write(m_packet.get());
        av_packet_unref(m_packet.get());
    }
}

} // namespace ffmpeg_media
