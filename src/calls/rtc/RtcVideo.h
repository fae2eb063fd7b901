#pragma once

#include <cstdint>
#include <memory>

// Decoded video as the engine hands it out: one I420 picture, valid only during the call that
// passes it (copy what must outlive it).
struct RtcVideoFrame {
    int width = 0;
    int height = 0;
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    int strideY = 0;
    int strideU = 0;
    int strideV = 0;
    std::int64_t timestampUs = 0;
};

// Takes the decoded frames of one remote video track, on the engine's decoding thread: it must
// not wait for the main thread.
class RtcVideoSink {
public:
    virtual ~RtcVideoSink() = default;
    virtual void onVideoFrame(const RtcVideoFrame& frame) = 0;
};

// A local picture source a video track sends. Made by RtcEngine; opaque outside the engine.
class RtcVideoSource {
public:
    struct Private;
    explicit RtcVideoSource(std::unique_ptr<Private> d);
    // No picture reaches an attached sink once this returns; the source's own threads end later,
    // off the calling thread.
    ~RtcVideoSource();
    RtcVideoSource(const RtcVideoSource&) = delete;
    RtcVideoSource& operator=(const RtcVideoSource&) = delete;

    // Hand a picture to a source made by RtcEngine::createPushedVideoSource(), from any thread; the
    // picture is copied. Other sources, and pictures without a usable size, ignore them.
    void pushFrame(const RtcVideoFrame& frame);
    // 32-bit pixels in memory order B, G, R, A (Qt's RGB32 and ARGB32 on little-endian machines).
    void pushArgbFrame(const std::uint8_t* pixels, int stride, int width, int height,
                       std::int64_t timestampUs = 0);

    // The source's own pictures (a self view) go to `sink`, on the thread that makes them, from
    // shortly after attaching until detached or the source goes; no picture starts reaching the sink
    // once detachSink returns. A sink attached by pointer must outlive the attachment, and detaching
    // it waits for a picture being handed to it; one attached shared is kept as long as the source
    // needs it (it may still be finishing a picture), and detaching it never waits. Main thread.
    void attachSink(RtcVideoSink* sink);
    void attachSink(const std::shared_ptr<RtcVideoSink>& sink);
    void detachSink(RtcVideoSink* sink);

    [[nodiscard]] Private& impl() const { return *m_d; }

private:
    std::unique_ptr<Private> m_d;
};
