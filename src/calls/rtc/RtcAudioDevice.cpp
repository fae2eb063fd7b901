/*
 * Fits our capturer and renderer to the interfaces of WebRTC's test audio device module, which
 * does the pacing. Each adapter owns the object it wraps and passes its rate, channel count and
 * result straight through, so a false from either side reaches the module unchanged.
 */
#include "calls/rtc/RtcAudioDevice_p.h"

#include <modules/audio_device/include/test_audio_device.h>
#include <rtc_base/buffer.h>

namespace {

class CapturerAdapter final : public webrtc::TestAudioDeviceModule::Capturer {
public:
    explicit CapturerAdapter(std::unique_ptr<RtcAudioCapturer> inner)
        : m_inner(std::move(inner)) {}

    int SamplingFrequency() const override { return m_inner->sampleRate(); }
    int NumChannels() const override { return m_inner->channels(); }
    bool Capture(rtc::BufferT<std::int16_t>* buffer) override {
        // A frame is 10 ms for each channel: 480 samples at 48 kHz mono, 960 in stereo. The buffer
        // is sized first, so that the span covers memory it really has.
        const std::size_t samples =
            webrtc::TestAudioDeviceModule::SamplesPerFrame(m_inner->sampleRate()) * m_inner->channels();
        buffer->SetSize(samples);
        return m_inner->capture(std::span<std::int16_t>(buffer->data(), samples));
    }

private:
    std::unique_ptr<RtcAudioCapturer> m_inner;
};

class RendererAdapter final : public webrtc::TestAudioDeviceModule::Renderer {
public:
    explicit RendererAdapter(std::unique_ptr<RtcAudioRenderer> inner)
        : m_inner(std::move(inner)) {}

    int SamplingFrequency() const override { return m_inner->sampleRate(); }
    int NumChannels() const override { return m_inner->channels(); }
    bool Render(rtc::ArrayView<const std::int16_t> data) override {
        // The span views the module's own samples without a copy, so a renderer that needs them
        // later must copy them.
        return m_inner->render(std::span<const std::int16_t>(data.data(), data.size()));
    }

private:
    std::unique_ptr<RtcAudioRenderer> m_inner;
};

} // namespace

rtc::scoped_refptr<webrtc::AudioDeviceModule>
createRtcAudioDevice(webrtc::TaskQueueFactory* taskQueues, std::unique_ptr<RtcAudioCapturer> capturer,
                     std::unique_ptr<RtcAudioRenderer> renderer) {
    return webrtc::TestAudioDeviceModule::Create(taskQueues,
                                                 std::make_unique<CapturerAdapter>(std::move(capturer)),
                                                 std::make_unique<RendererAdapter>(std::move(renderer)));
}
