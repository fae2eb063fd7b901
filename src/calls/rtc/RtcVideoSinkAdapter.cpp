/*
 * Gets each engine frame as I420 and lends its planes to the sink for the length of the call.
 * OnFrame and detach() share one mutex, which decides whether a frame still gets through.
 */
#include "calls/rtc/RtcVideoSinkAdapter_p.h"

#include <api/video/i420_buffer.h>

void RtcVideoSinkAdapter::OnFrame(const webrtc::VideoFrame& frame) {
    const rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    if (!i420) {
        return;
    }
    RtcVideoFrame out;
    out.width = i420->width();
    out.height = i420->height();
    out.y = i420->DataY();
    out.u = i420->DataU();
    out.v = i420->DataV();
    out.strideY = i420->StrideY();
    out.strideU = i420->StrideU();
    out.strideV = i420->StrideV();
    out.timestampUs = frame.timestamp_us();
    std::unique_lock lock(m_mutex);
    if (m_shared) {
        // This copy keeps the sink alive after the unlock, even if detach() drops m_shared
        // meanwhile.
        const std::shared_ptr<RtcVideoSink> sink = m_shared;
        lock.unlock();
        sink->onVideoFrame(out);
    } else if (m_sink != nullptr) {
        // Runs with the lock held, which is what makes detach() wait; the sink must not call
        // detach() from here.
        m_sink->onVideoFrame(out);
    }
}

void RtcVideoSinkAdapter::detach() {
    std::shared_ptr<RtcVideoSink> shared;
    const std::lock_guard lock(m_mutex);
    m_sink = nullptr;
    // Released once the lock is: the sink's end may take a while.
    shared = std::move(m_shared);
}
