#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/rtc/RtcAudio.h"

#include <api/scoped_refptr.h>
#include <api/task_queue/task_queue_factory.h>
#include <modules/audio_device/include/audio_device.h>

#include <memory>

// The engine's audio device: its own 10 ms pacing thread, which takes captured sound from our
// capturer and hands what it plays to our renderer. The engine's built-in device is a dummy.
[[nodiscard]] rtc::scoped_refptr<webrtc::AudioDeviceModule>
createRtcAudioDevice(webrtc::TaskQueueFactory* taskQueues, std::unique_ptr<RtcAudioCapturer> capturer,
                     std::unique_ptr<RtcAudioRenderer> renderer);
