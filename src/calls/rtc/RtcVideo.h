#pragma once

#include <array>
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

// A camera's picture as it comes, read in place: its planes in one of the layouts cameras deliver.
struct RtcCameraPicture {
    enum class Layout {
        I420, // planes Y, U, V
        Nv12, // planes Y, then U and V interleaved
        Nv21, // planes Y, then V and U interleaved
        Yuyv, // one plane: Y0 U Y1 V
        Uyvy, // one plane: U Y0 V Y1
        Bgra, // one plane of 32-bit pixels, bytes B, G, R, A (Qt's RGB32 on little-endian machines)
        Rgba, // bytes R, G, B, A
        Argb, // bytes A, R, G, B
    };
    Layout layout = Layout::I420;
    int width = 0;
    int height = 0;
    std::array<const std::uint8_t*, 3> planes{};
    std::array<int, 3> strides{};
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
    // Converted straight into the engine's reused memory, no picture of its own in between.
    void pushCameraPicture(const RtcCameraPicture& picture);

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
