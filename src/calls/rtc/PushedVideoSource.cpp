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

void PushedVideoSource::pushI420(const RtcVideoFrame& frame) {
    if (!usable(frame.width, frame.height) || frame.y == nullptr || frame.u == nullptr ||
        frame.v == nullptr) {
        return;
    }
    auto buffer = webrtc::I420Buffer::Copy(frame.width, frame.height, frame.y, frame.strideY, frame.u,
                                           frame.strideU, frame.v, frame.strideV);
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
    auto buffer = webrtc::I420Buffer::Create(width, height);
    if (libyuv::ARGBToI420(argb, stride, buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                           buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), width,
                           height) != 0) {
        return;
    }
    OnFrame(webrtc::VideoFrame::Builder()
                .set_video_frame_buffer(buffer)
                .set_timestamp_us(timestampUs != 0 ? timestampUs : rtc::TimeMicros())
                .set_rotation(webrtc::kVideoRotation_0)
                .build());
}
