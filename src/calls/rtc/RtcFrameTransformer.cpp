/*
 * Each encoded frame is encrypted or decrypted in place, then handed to the callback registered
 * for its SSRC. Transform uses two locks in turn, never nested: one for the cryptor and its
 * buffer, one for the callbacks, which may be registered or removed between frames.
 */
#include "calls/rtc/RtcFrameTransformer_p.h"

using CallE2EE::FrameKind;
using CallE2EE::FrameResult;

RtcFrameTransformer::RtcFrameTransformer(RtcMediaKind kind, bool sending,
                                         std::shared_ptr<const CallE2EE::FrameKeyRing> ring,
                                         CallE2EE::FrameCryptor::StateHandler onState)
    : m_kind(kind)
    , m_sending(sending)
    , m_cryptor(std::move(ring), std::move(onState)) {}

void RtcFrameTransformer::Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) {
    FrameKind kind = FrameKind::Audio;
    if (m_kind == RtcMediaKind::Video) {
        // The cast is unchecked: a transformer built for video must be given video frames only.
        const auto& video = static_cast<const webrtc::TransformableVideoFrameInterface&>(*frame);
        kind = video.IsKeyFrame() ? FrameKind::VideoKey : FrameKind::VideoDelta;
    }
    const rtc::ArrayView<const std::uint8_t> data = frame->GetData();
    const std::span<const std::uint8_t> bytes(data.data(), data.size());
    {
        // Held past SetData because m_buffer is shared: another frame's result could otherwise
        // overwrite it before this frame has taken it.
        const std::lock_guard lock(m_cryptorMutex);
        const FrameResult result =
            m_sending ? m_cryptor.encrypt(kind, frame->GetSsrc(), frame->GetTimestamp(), bytes, m_buffer)
                      : m_cryptor.decrypt(kind, bytes, m_buffer);
        if (result != FrameResult::Passed) {
            return;
        }
        frame->SetData(rtc::ArrayView<const std::uint8_t>(m_buffer.data(), m_buffer.size()));
    }
    // With no callback registered, the frame is destroyed on return.
    if (const auto sink = sinkFor(frame->GetSsrc())) {
        sink->OnTransformedFrame(std::move(frame));
    }
}

// Returns a counted reference, so the callback outlives a concurrent unregistration and runs
// without m_sinkMutex held. With m_sinks holding only SSRC 7, a frame of 9 falls back to m_sink.
rtc::scoped_refptr<webrtc::TransformedFrameCallback> RtcFrameTransformer::sinkFor(std::uint32_t ssrc) {
    const std::lock_guard lock(m_sinkMutex);
    if (const auto it = m_sinks.find(ssrc); it != m_sinks.end()) {
        return it->second;
    }
    return m_sink;
}

void RtcFrameTransformer::RegisterTransformedFrameCallback(
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) {
    const std::lock_guard lock(m_sinkMutex);
    m_sink = std::move(callback);
}

void RtcFrameTransformer::RegisterTransformedFrameSinkCallback(
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback, std::uint32_t ssrc) {
    const std::lock_guard lock(m_sinkMutex);
    m_sinks[ssrc] = std::move(callback);
}

// Callbacks registered per SSRC stay in place.
void RtcFrameTransformer::UnregisterTransformedFrameCallback() {
    const std::lock_guard lock(m_sinkMutex);
    m_sink = nullptr;
}

void RtcFrameTransformer::UnregisterTransformedFrameSinkCallback(std::uint32_t ssrc) {
    const std::lock_guard lock(m_sinkMutex);
    m_sinks.erase(ssrc);
}
