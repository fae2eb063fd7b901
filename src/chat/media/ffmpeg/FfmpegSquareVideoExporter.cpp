/*
 * Turns one movie into a square H.264 copy, reporting failures by exception. A single-use object
 * opens the input, decoder, encoder and muxer in that order, then reads packets until the input
 * ends. Each video packet is pushed through decoder, filter graph and encoder into the muxer, with
 * each stage drained before the next packet is read; sound packets go to the muxer directly or
 * through a transcoder. The filter graph appears only with the first decoded frame, so its pointer
 * also tells whether anything was decoded. At the end the stages are flushed in the same order as
 * the data flows.
 */
#include "chat/media/ffmpeg/FfmpegSquareVideoExporter.h"

#include "chat/media/ffmpeg/FfmpegAudioTranscoder_p.h"
#include "chat/media/ffmpeg/FfmpegMovieFile_p.h"
#include "core/Errors.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace {

using namespace ffmpeg_media;

// A failure without a text of its own: the caller shows its general one.
[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(what);
}

// FFmpeg reports errors as negative numbers, so zero and positive results pass. Loops that expect
// AVERROR(EAGAIN) or AVERROR_EOF must test for those before calling this.
void check(int rc, const char* what) {
    if (rc < 0) {
        fail(what);
    }
}

// The text is appended straight after the crop filter, so each non-empty result brings its own
// leading comma and Identity adds nothing. The two flip variants of transpose mirror along a
// diagonal: cclock_flip leaves the top left corner in place, clock_flip the top right one.
const char* orientationFilters(ChatSquareGeometry::Orientation orientation) {
    using O = ChatSquareGeometry::Orientation;
    switch (orientation) {
    case O::Identity:
        return "";
    case O::Clockwise:
        return ",transpose=clock";
    case O::Counterclockwise:
        return ",transpose=cclock";
    case O::HalfTurn:
        return ",hflip,vflip";
    case O::MirrorX:
        return ",hflip";
    case O::MirrorY:
        return ",vflip";
    case O::Transpose:
        return ",transpose=cclock_flip";
    case O::AntiTranspose:
        return ",transpose=clock_flip";
    }
    return "";
}

// Freeing the context does not close its file, so that comes first. After a successful run the
// file is already closed and pb is null, and only the context is left to free.
struct OutputFree {
    void operator()(AVFormatContext* context) const {
        if (context->pb) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputFree>;

// The temporary file until it is renamed; removed on every other way out.
class TemporaryFile final {
public:
    explicit TemporaryFile(QString path)
        : m_path(std::move(path)) {
        // Created here, exclusively and private, so the muxer writes into a file nobody else opened.
        const int fd =
            ::open(QFile::encodeName(m_path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        // O_EXCL makes the call fail when the name is already taken. The throw leaves the
        // constructor, so the destructor does not run and the file that was already there is not
        // deleted.
        if (fd < 0) {
            fail("temporary file");
        }
        ::close(fd);
    }
    ~TemporaryFile() {
        if (!m_kept) {
            QFile::remove(m_path);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    [[nodiscard]] const QString& path() const { return m_path; }
    // QFile::rename does not replace an existing target; it returns false, and the export fails.
    // The flag is set only after success, so a failed rename still lets the destructor remove the
    // temporary file.
    void renameTo(const QString& target) {
        if (!QFile::rename(m_path, target)) {
            fail("rename");
        }
        m_kept = true;
    }

private:
    QString m_path;
    bool m_kept = false;
};

// Meant for one run: the stream indexes, the graph and the frame count are not reset. The request
// and the handle are held by reference and must outlive the object.
class SquareExport final {
public:
    SquareExport(const ChatVideoExportRequest& request, const ChatVideoExportHandle& handle)
        : m_request(request)
        , m_handle(handle) {}

    // The encoder must be open before the output, because the muxer's video stream copies its
    // parameters, including the global header. When a later step throws, the local temporary file
    // is unlinked while m_output may still have it open, which POSIX allows; the member closes it
    // afterwards.
    void run() {
        m_input = openMovie(m_request.source);
        findStreams();
        openDecoder();
        openEncoder();
        TemporaryFile temporary(m_request.output + QStringLiteral(".partial"));
        openOutput(temporary.path());
        copyAll();
        check(av_write_trailer(m_output.get()), "trailer");
        // Closed by hand, not left to the deleter, so that an error in the last buffered writes
        // stops the export before the rename. The trailer needs the file still open, since it
        // writes the index and moves it to the front.
        check(avio_closep(&m_output->pb), "close");
        m_output.reset();
        temporary.renameTo(m_request.output);
    }

private:
    // Polled before each packet is read, so a cancellation takes effect between packets; the final
    // flush is not interrupted.
    void throwIfCancelled() const {
        if (m_handle.isCancelled()) {
            throw CancellationError();
        }
    }

    // Picks the first real video stream and the first audio stream; cover art counts as neither.
    // With cover art at 0, sound at 1 and video at 2, the result is m_audioIn = 1 and m_videoIn =
    // 2. Missing sound is accepted and leaves m_audioIn at -1.
    void findStreams() {
        for (unsigned i = 0; i < m_input->nb_streams; ++i) {
            const AVStream* stream = m_input->streams[i];
            const AVMediaType type = stream->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_VIDEO && m_videoIn < 0 &&
                !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                m_videoIn = static_cast<int>(i);
            } else if (type == AVMEDIA_TYPE_AUDIO && m_audioIn < 0) {
                m_audioIn = static_cast<int>(i);
            }
        }
        if (m_videoIn < 0) {
            fail("no video");
        }
    }

    void openDecoder() {
        const AVCodecParameters* parameters = m_input->streams[m_videoIn]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        if (!decoder) {
            fail("decoder");
        }
        m_decoder.reset(avcodec_alloc_context3(decoder));
        if (!m_decoder) {
            fail("decoder");
        }
        check(avcodec_parameters_to_context(m_decoder.get(), parameters), "decoder");
        m_decoder->thread_count = 0; // as many as the machine has
        // Tells the decoder the unit of the packet timestamps, which it cannot learn from the
        // codec parameters.
        m_decoder->pkt_timebase = m_input->streams[m_videoIn]->time_base;
        check(avcodec_open2(m_decoder.get(), decoder, nullptr), "decoder");
        // Opening the decoder can replace the container's size with the one in the codec's own
        // headers. A mismatch is caught here, before any output file exists.
        if (m_decoder->width != parameters->width || m_decoder->height != parameters->height) {
            fail("size");
        }
    }

    // Built for the first decoded frame: the decoder knows its pixel format only then.
    void buildFilter(const AVFrame* first) {
        const AVStream* stream = m_input->streams[m_videoIn];
        m_width = first->width;
        m_height = first->height;
        m_pixelFormat = static_cast<AVPixelFormat>(first->format);
        // QRect::right() is x + width - 1, the last column inside, hence the >= in the test below.
        // In a frame 1920 wide, a crop of width 1080 at x = 840 ends at column 1919 and passes; at
        // x = 841 it ends at 1920 and fails.
        const QRect crop = m_request.geometry.sourceCrop;
        // The geometry was computed from the header's size; frames of another size must never be
        // cropped with it.
        if (!av_get_pix_fmt_name(m_pixelFormat) || crop.x() < 0 || crop.y() < 0 || crop.right() >= m_width ||
            crop.bottom() >= m_height) {
            fail("crop");
        }
        m_graph.reset(avfilter_graph_alloc());
        if (!m_graph) {
            fail("filter");
        }
        // A numerator of 0 means the ratio is unknown; such pixels are taken as square.
        const AVRational sar =
            first->sample_aspect_ratio.num > 0 ? first->sample_aspect_ratio : AVRational{1, 1};
        // The time base is the input stream's, because decode() hands frames over with timestamps
        // in that unit.
        const std::string source = "video_size=" + std::to_string(m_width) + "x" + std::to_string(m_height) +
                                   ":pix_fmt=" + av_get_pix_fmt_name(m_pixelFormat) +
                                   ":time_base=" + std::to_string(stream->time_base.num) + "/" +
                                   std::to_string(stream->time_base.den) +
                                   ":pixel_aspect=" + std::to_string(sar.num) + "/" + std::to_string(sar.den);
        // Cropped first, so only the square is turned.
        const std::string chain =
            "crop=" + std::to_string(crop.width()) + ":" + std::to_string(crop.height()) + ":" +
            std::to_string(crop.x()) + ":" + std::to_string(crop.y()) + ":exact=1" +
            orientationFilters(m_request.geometry.orientation) +
            ",setsar=1,fps=" + std::to_string(FfmpegSquareVideoExporter::kFramesPerSecond) +
            ",format=yuv420p";
        // For a 1080 square at x = 420 turned clockwise the chain reads
        // "crop=1080:1080:420:0:exact=1,transpose=clock,setsar=1,fps=30,format=yuv420p". exact=1
        // stops the crop from being rounded to the chroma grid, fps repeats or drops frames to
        // reach a constant rate, and format matches what the encoder was opened with.
        check(
            ffmpeg_media::setUpFilterGraph(*m_graph, "buffer", source, "buffersink", chain, m_source, m_sink),
            "filter");
    }

    void openEncoder() {
        const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
        if (!encoder) {
            fail("encoder");
        }
        m_encoder.reset(avcodec_alloc_context3(encoder));
        if (!m_encoder) {
            fail("encoder");
        }
        // No filter scales the picture, so the crop must already measure side by side for its
        // frames to fit the encoder. The side must also be even, as x264 requires for 4:2:0 video.
        const int side = m_request.geometry.side;
        m_encoder->width = side;
        m_encoder->height = side;
        m_encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        m_encoder->sample_aspect_ratio = AVRational{1, 1};
        m_encoder->time_base = AVRational{1, FfmpegSquareVideoExporter::kFramesPerSecond};
        m_encoder->framerate = AVRational{FfmpegSquareVideoExporter::kFramesPerSecond, 1};
        m_encoder->thread_count = 0;
        // A movie keeps the parameter sets in its header, not in the stream.
        m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // These options belong to the x264 wrapper, not to the general context, and take effect
        // only if set before avcodec_open2.
        check(av_opt_set(m_encoder->priv_data, "preset", FfmpegSquareVideoExporter::kPreset, 0), "encoder");
        check(av_opt_set_int(m_encoder->priv_data, "crf", FfmpegSquareVideoExporter::kCrf, 0), "encoder");
        check(av_opt_set(m_encoder->priv_data, "profile", FfmpegSquareVideoExporter::kProfile, 0), "encoder");
        check(avcodec_open2(m_encoder.get(), encoder, nullptr), "encoder");
    }

    void openOutput(const QString& path) {
        const QByteArray url = fileUrl(path);
        AVFormatContext* output = nullptr;
        check(avformat_alloc_output_context2(&output, nullptr, "mov", url.constData()), "muxer");
        // Ownership is taken at once, so any later failure frees the context; the raw pointer is
        // only a shorthand from here on.
        m_output.reset(output);

        AVStream* video = avformat_new_stream(output, nullptr);
        if (!video) {
            fail("muxer");
        }
        check(avcodec_parameters_from_context(video->codecpar, m_encoder.get()), "muxer");
        // Only a wish: writing the header may choose a finer unit. Code that writes packets
        // therefore reads the time base back from the output stream.
        video->time_base = m_encoder->time_base;
        m_videoOut = video->index;

        if (m_audioIn >= 0) {
            addAudio(output);
        }

        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const int opened = avio_open2(&output->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &options);
        // The dictionary is freed before the result is checked, because check() may throw and
        // would leak it. The header options below follow the same order.
        av_dict_free(&options);
        check(opened, "open");
        AVDictionary* muxing = nullptr;
        // The index first, so a player can start before the whole file has arrived.
        av_dict_set(&muxing, "movflags", "+faststart", 0);
        const int written = avformat_write_header(output, &muxing);
        av_dict_free(&muxing);
        check(written, "header");
    }

    void addAudio(AVFormatContext* output) {
        const AVStream* input = m_input->streams[m_audioIn];
        // AAC goes in as it is; any other sound is turned into AAC, which every player of the movie
        // takes. A sound that cannot even be decoded is left out, and the caller's check for a sound
        // track then refuses the circle.
        if (input->codecpar->codec_id != AV_CODEC_ID_AAC) {
            try {
                m_audio = std::make_unique<AudioTranscoder>(input);
            } catch (const std::runtime_error&) {
                // m_audioOut stays -1, which makes copyAll() skip the sound packets. The output
                // stream is created only after this point, so no empty track remains.
                return;
            }
        }
        AVStream* stream = avformat_new_stream(output, nullptr);
        if (!stream) {
            fail("muxer");
        }
        if (m_audio) {
            check(avcodec_parameters_from_context(stream->codecpar, m_audio->encoder()), "muxer");
            stream->time_base = m_audio->encoder()->time_base;
        } else {
            check(avcodec_parameters_copy(stream->codecpar, input->codecpar), "muxer");
            // The tag belongs to the source container and may not be valid in this one; zero lets
            // the muxer choose its own.
            stream->codecpar->codec_tag = 0;
            stream->time_base = input->time_base;
        }
        m_audioOut = stream->index;
    }

    void copyAll() {
        const Packet packet(av_packet_alloc());
        const Frame frame(av_frame_alloc());
        const Frame filtered(av_frame_alloc());
        if (!packet || !frame || !filtered) {
            fail("memory");
        }
        for (;;) {
            throwIfCancelled();
            const int rc = av_read_frame(m_input.get(), packet.get());
            if (rc == AVERROR_EOF) {
                break;
            }
            check(rc, "read");
            if (packet->stream_index == m_videoIn) {
                decode(packet.get(), frame.get(), filtered.get());
            } else if (packet->stream_index == m_audioIn && m_audioOut >= 0) {
                if (m_audio) {
                    m_audio->feed(packet.get(), [this](AVPacket* encoded) { writeTranscoded(encoded); });
                } else {
                    writeAudio(packet.get());
                }
            }
            // Releases the data of video, transcoded and ignored packets before the next read. A
            // sound packet that was copied is already blank, since the muxer took over its
            // reference, and a second release does nothing.
            av_packet_unref(packet.get());
        }
        // A null packet makes the decoder give out the frames it still holds back for reordering.
        // This may also build the graph, so it has to come before the graph is tested and flushed.
        decode(nullptr, frame.get(), filtered.get());
        if (m_audio) {
            m_audio->feed(nullptr, [this](AVPacket* encoded) { writeTranscoded(encoded); });
        }
        if (!m_graph) {
            fail("no frame");
        }
        // A null frame marks the end of input, letting the fps filter release the frames it was
        // holding. Only then may the encoder be flushed, since it accepts no frames after its own
        // null.
        check(av_buffersrc_add_frame_flags(m_source, nullptr, 0), "filter");
        pullFiltered(filtered.get());
        encode(nullptr);
        if (m_framesEncoded == 0) {
            fail("no frame");
        }
    }

    // Sends one packet, or null to flush, and passes on every frame the decoder has ready.
    // Draining down to EAGAIN on each call leaves room for the next packet.
    void decode(const AVPacket* packet, AVFrame* frame, AVFrame* filtered) {
        const int sent = avcodec_send_packet(m_decoder.get(), packet);
        // A damaged packet costs its frames, as in any player; the rest of the movie still counts.
        if (sent < 0 && sent != AVERROR_INVALIDDATA) {
            fail("decode");
        }
        for (;;) {
            const int rc = avcodec_receive_frame(m_decoder.get(), frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                return;
            }
            if (rc == AVERROR_INVALIDDATA) {
                continue;
            }
            check(rc, "decode");
            if (!m_graph) {
                buildFilter(frame);
            }
            // The crop and the graph's source were set up for the first frame's size and format,
            // so a change midway ends the export.
            if (frame->width != m_width || frame->height != m_height || frame->format != m_pixelFormat) {
                fail("frame changed");
            }
            // Frames may lack a pts of their own; the best-effort value is FFmpeg's estimate from
            // the packet timestamps.
            frame->pts = frame->best_effort_timestamp;
            // With flags at 0 the graph takes over the frame's reference and leaves the frame
            // blank, ready for the next receive.
            check(av_buffersrc_add_frame_flags(m_source, frame, 0), "filter");
            pullFiltered(filtered);
        }
    }

    void pullFiltered(AVFrame* filtered) {
        for (;;) {
            const int rc = av_buffersink_get_frame(m_sink, filtered);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                return;
            }
            check(rc, "filter");
            filtered->pts =
                av_rescale_q(filtered->pts, av_buffersink_get_time_base(m_sink), m_encoder->time_base);
            // The decoded frame still carries its type from the source, and x264 would take that
            // as an order. Clearing it lets the encoder place its own key frames.
            filtered->pict_type = AV_PICTURE_TYPE_NONE;
            encode(filtered);
            av_frame_unref(filtered);
        }
    }

    // One frame in may give no packet, because x264 looks ahead, or several later on. A null frame
    // flushes the rest, after which the loop ends on AVERROR_EOF.
    void encode(const AVFrame* frame) {
        check(avcodec_send_frame(m_encoder.get(), frame), "encode");
        const Packet packet(av_packet_alloc());
        if (!packet) {
            fail("memory");
        }
        for (;;) {
            const int rc = avcodec_receive_packet(m_encoder.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                return;
            }
            check(rc, "encode");
            // Every frame lasts one tick of 1/30 s; without it the last one's length is guessed.
            packet->duration = 1;
            // If the muxer settled on 1/15360, a pts of 2 becomes 1024 and the duration of 1
            // becomes 512. The duration must therefore be set before this call.
            av_packet_rescale_ts(packet.get(), m_encoder->time_base,
                                 m_output->streams[m_videoOut]->time_base);
            packet->stream_index = m_videoOut;
            check(av_interleaved_write_frame(m_output.get(), packet.get()), "write");
            // Counts packets the muxer accepted, not frames sent, so copyAll() can refuse a movie
            // without pictures.
            ++m_framesEncoded;
        }
    }

    void writeAudio(AVPacket* packet) {
        av_packet_rescale_ts(packet, m_input->streams[m_audioIn]->time_base,
                             m_output->streams[m_audioOut]->time_base);
        packet->stream_index = m_audioOut;
        // The byte position refers to the source file and means nothing in the output.
        packet->pos = -1;
        check(av_interleaved_write_frame(m_output.get(), packet), "write");
    }

    // Receives packets from the transcoder, whose timestamps are in its encoder's unit and not in
    // the input stream's as in writeAudio().
    void writeTranscoded(AVPacket* packet) {
        av_packet_rescale_ts(packet, m_audio->encoder()->time_base, m_output->streams[m_audioOut]->time_base);
        packet->stream_index = m_audioOut;
        check(av_interleaved_write_frame(m_output.get(), packet), "write");
    }

    const ChatVideoExportRequest& m_request;
    const ChatVideoExportHandle& m_handle;
    Input m_input;
    CodecContext m_decoder;
    CodecContext m_encoder;
    Graph m_graph;
    AVFilterContext* m_source = nullptr; // owned by m_graph
    AVFilterContext* m_sink = nullptr;   // owned by m_graph
    // Null when the sound is copied unchanged, left out or absent. It is made from a stream of
    // m_input, so it is declared after it and destroyed before it.
    std::unique_ptr<AudioTranscoder> m_audio;
    Output m_output;
    int m_videoIn = -1;
    int m_audioIn = -1;
    int m_videoOut = -1;
    // Stays -1 when the output has no sound track, even if m_audioIn found one.
    int m_audioOut = -1;
    int m_width = 0;
    int m_height = 0;
    AVPixelFormat m_pixelFormat = AV_PIX_FMT_NONE;
    qint64 m_framesEncoded = 0;
};

} // namespace

// Depends on how the linked FFmpeg was built; openEncoder() looks up the same name and fails
// without it.
bool FfmpegSquareVideoExporter::isAvailable() const {
    return avcodec_find_encoder_by_name("libx264") != nullptr;
}

// Blocks the calling thread until the movie is complete or an exception leaves. Each call has its
// own SquareExport, so the exporter itself keeps no state.
void FfmpegSquareVideoExporter::exportSquare(const ChatVideoExportRequest& request,
                                             const ChatVideoExportHandle& handle) const {
    silenceLibraryLog();
    SquareExport(request, handle).run();
}
