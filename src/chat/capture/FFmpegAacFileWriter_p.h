#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QString>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

// Writes PCM samples as AAC-LC, 24 kHz, mono, 32 kbit/s into an MPEG-4 audio file (.m4a): resampler
// → FIFO of whole encoder frames → FFmpeg's AAC encoder → the "ipod" muxer.
class FFmpegAacFileWriter final {
public:
    static constexpr int kSampleRate = 24000;
    static constexpr int kBitRate = 32000;

    // `maximumSamples` (at 24 kHz) caps what is written; 0 for no cap.
    FFmpegAacFileWriter(QString path, QAudioFormat input, qint64 maximumSamples);
    // Completes the file when finish() was not called.
    ~FFmpegAacFileWriter();
    FFmpegAacFileWriter(const FFmpegAacFileWriter&) = delete;
    FFmpegAacFileWriter& operator=(const FFmpegAacFileWriter&) = delete;

    // Creates the file and its header; false (and no file) when the input format or the encoder fails.
    [[nodiscard]] bool open();
    // Appends samples; a chunk may end anywhere, even inside a sample. Samples past the cap are
    // dropped. False once encoding failed.
    bool write(const QByteArray& bytes);
    // Encodes what is queued and completes the file; later calls do nothing.
    void finish();

    // Length of the samples taken so far.
    [[nodiscard]] double seconds() const;
    [[nodiscard]] bool isFull() const;

private:
    bool openEncoder();
    // Converts and queues `frames` input frames; nullptr/0 flushes the resampler.
    bool push(const uint8_t* data, int frames);
    // Encodes whole frames from the FIFO; with `flush` also the last partial one and the encoder's tail.
    bool encode(bool flush);
    bool writePackets();
    void release();

    const QString m_path;
    const QAudioFormat m_input;
    const qint64 m_maximumSamples;
    QByteArray m_partial; // the start of a sample frame whose end has not come yet
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVStream* m_stream = nullptr;
    SwrContext* m_resampler = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    qint64 m_samplesQueued = 0;  // at the output rate
    qint64 m_samplesEncoded = 0; // next frame's presentation time
    bool m_failed = false;
};
