#include "calls/rtc/PushedVideoSource_p.h"

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <libyuv/convert.h>
#include <rtc_base/time_utils.h>

namespace {

bool usable(int width, int height) {
    return width > 1 && height > 1 && width <= 8192 && height <= 8192;
}

} // namespace

rtc::scoped_refptr<webrtc::I420Buffer> PushedVideoSource::buffer(int width, int height) {
    const std::lock_guard lock(m_mutex);
    // Null while the pool's pictures are all still held: the encoder is that far behind, and the
    // picture is dropped rather than bought anew for every frame.
    return m_pool.CreateI420Buffer(width, height);
}

void PushedVideoSource::pushI420(const RtcVideoFrame& frame) {
    if (!usable(frame.width, frame.height) || frame.y == nullptr || frame.u == nullptr ||
        frame.v == nullptr) {
        return;
    }
    const rtc::scoped_refptr<webrtc::I420Buffer> buffer = this->buffer(frame.width, frame.height);
    if (!buffer ||
        libyuv::I420Copy(frame.y, frame.strideY, frame.u, frame.strideU, frame.v, frame.strideV,
                         buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(), buffer->StrideU(),
                         buffer->MutableDataV(), buffer->StrideV(), frame.width, frame.height) != 0) {
        return;
    }
    OnFrame(webrtc::VideoFrame::Builder()
                .set_video_frame_buffer(buffer)
                .set_timestamp_us(frame.timestampUs != 0 ? frame.timestampUs : rtc::TimeMicros())
                .set_rotation(webrtc::kVideoRotation_0)
                .build());
}

void PushedVideoSource::pushArgb(const std::uint8_t* argb, int stride, int width, int height,
                                 std::int64_t timestampUs) {
    if (!usable(width, height) || argb == nullptr || stride < width * 4) {
        return;
    }
    const rtc::scoped_refptr<webrtc::I420Buffer> buffer = this->buffer(width, height);
    if (!buffer || libyuv::ARGBToI420(argb, stride, buffer->MutableDataY(), buffer->StrideY(),
                                      buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(),
                                      buffer->StrideV(), width, height) != 0) {
        return;
    }
    OnFrame(webrtc::VideoFrame::Builder()
                .set_video_frame_buffer(buffer)
                .set_timestamp_us(timestampUs != 0 ? timestampUs : rtc::TimeMicros())
                .set_rotation(webrtc::kVideoRotation_0)
                .build());
}
