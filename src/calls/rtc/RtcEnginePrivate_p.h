#pragma once

#include "calls/rtc/WebRtcGuard_p.h"

#include "calls/rtc/RtcEngine.h"

#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <api/task_queue/task_queue_factory.h>
#include <modules/audio_device/include/audio_device.h>
#include <rtc_base/thread.h>

#include <memory>

// Members are destroyed bottom up: the factory before the audio device, both before the threads
// they run on.
struct RtcEngine::Private {
    std::unique_ptr<rtc::Thread> networkThread;
    std::unique_ptr<rtc::Thread> workerThread;
    std::unique_ptr<rtc::Thread> signalingThread;
    std::unique_ptr<webrtc::TaskQueueFactory> audioTaskQueues;
    rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDevice;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
};
