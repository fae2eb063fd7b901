#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/e2ee/FrameCryptor.h"
#include "calls/rtc/RtcTypes.h"

#include <api/frame_transformer_interface.h>
#include <api/scoped_refptr.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Plugs a frame cryptor into the engine's encoded-frame path of one sender or receiver. Frames the
// cryptor does not pass are dropped here and never reach the packetiser or the decoder.
class RtcFrameTransformer : public webrtc::FrameTransformerInterface {
public:
    RtcFrameTransformer(RtcMediaKind kind, bool sending, std::shared_ptr<const CallE2EE::FrameKeyRing> ring,
                        CallE2EE::FrameCryptor::StateHandler onState);

    void Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override;
    void
    RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) override;
    void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                              std::uint32_t ssrc) override;
    void UnregisterTransformedFrameCallback() override;
    void UnregisterTransformedFrameSinkCallback(std::uint32_t ssrc) override;

private:
    [[nodiscard]] rtc::scoped_refptr<webrtc::TransformedFrameCallback> sinkFor(std::uint32_t ssrc);

    const RtcMediaKind m_kind;
    const bool m_sending;
    std::mutex m_sinkMutex;
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> m_sink;
    std::map<std::uint32_t, rtc::scoped_refptr<webrtc::TransformedFrameCallback>> m_sinks;
    // Simulcast layers may reach one sender's transformer from more than one encoder.
    std::mutex m_cryptorMutex;
    CallE2EE::FrameCryptor m_cryptor;
    std::vector<std::uint8_t> m_buffer;
};
