/*
 * Takes pictures in several pixel layouts, converts each to I420 in a pooled buffer and passes it
 * on as a WebRTC frame. The I420 and 32-bit entry points only describe their input as an
 * RtcCameraPicture, so everything goes through pushCamera(), which checks, takes a buffer,
 * converts and sends, in that order. A picture that fails any step is dropped silently. The
 * caller's planes are read only during the call, because the frame sent on holds its own copy.
 */
#include "calls/rtc/PushedVideoSource_p.h"

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <libyuv/convert.h>
#include <rtc_base/time_utils.h>

#include <utility>

namespace {

// The upper bound also keeps the stride arithmetic in complete() small: 8192 pixels at 4 bytes
// make 32768, far from overflowing an int.
bool usable(int width, int height) {
    return width > 1 && height > 1 && width <= 8192 && height <= 8192;
}

} // namespace

// The lock covers only taking a buffer from the pool; converting and sending happen outside it, so
// a slow conversion does not hold up another caller here.
rtc::scoped_refptr<webrtc::I420Buffer> PushedVideoSource::buffer(int width, int height) {
    const std::lock_guard lock(m_mutex);
    // Null while the pool's pictures are all still held: the encoder is that far behind, and the
    // picture is dropped rather than bought anew for every frame.
    return m_pool.CreateI420Buffer(width, height);
}

void PushedVideoSource::send(rtc::scoped_refptr<webrtc::I420Buffer> buffer, std::int64_t timestampUs) {
    // A timestamp of 0 means the caller has none, and the current time is used instead.
    OnFrame(webrtc::VideoFrame::Builder()
                .set_video_frame_buffer(std::move(buffer))
                .set_timestamp_us(timestampUs != 0 ? timestampUs : rtc::TimeMicros())
                .set_rotation(webrtc::kVideoRotation_0)
                .build());
}

void PushedVideoSource::pushI420(const RtcVideoFrame& frame) {
    RtcCameraPicture picture;
    picture.layout = RtcCameraPicture::Layout::I420;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.planes = {frame.y, frame.u, frame.v};
    picture.strides = {frame.strideY, frame.strideU, frame.strideV};
    picture.timestampUs = frame.timestampUs;
    pushCamera(picture);
}

void PushedVideoSource::pushArgb(const std::uint8_t* argb, int stride, int width, int height,
                                 std::int64_t timestampUs) {
    RtcCameraPicture picture;
    // Named by byte order in memory, B first, which is what libyuv and this method's name call
    // ARGB.
    picture.layout = RtcCameraPicture::Layout::Bgra;
    picture.width = width;
    picture.height = height;
    picture.planes = {argb, nullptr, nullptr};
    picture.strides = {stride, 0, 0};
    picture.timestampUs = timestampUs;
    pushCamera(picture);
}

namespace {

// Whether the planes the layout reads are there, with rows long enough for the width.
bool complete(const RtcCameraPicture& picture) {
    using Layout = RtcCameraPicture::Layout;
    const auto& planes = picture.planes;
    const auto& strides = picture.strides;
    // Chroma is halved rounding up, so an odd last column keeps its colour sample: a width of 641
    // needs 321.
    const int chromaWidth = (picture.width + 1) / 2;
    switch (picture.layout) {
    case Layout::I420:
        // Strides are compared as signed numbers, so a negative one, as used for bottom-up
        // pictures, is refused in every layout.
        return planes[0] && planes[1] && planes[2] && strides[0] >= picture.width &&
               strides[1] >= chromaWidth && strides[2] >= chromaWidth;
    case Layout::Nv12:
    case Layout::Nv21:
        // U and V alternate in one plane, two bytes for each chroma sample: a width of 5 needs 6
        // bytes per chroma row, one more than its luma row.
        return planes[0] && planes[1] && strides[0] >= picture.width && strides[1] >= chromaWidth * 2;
    case Layout::Yuyv:
    case Layout::Uyvy:
        // Four bytes carry two pixels, so an odd width still needs its last group whole: 5 pixels
        // take 3 groups, 12 bytes.
        return planes[0] && strides[0] >= chromaWidth * 4;
    case Layout::Bgra:
    case Layout::Rgba:
    case Layout::Argb:
        return planes[0] && strides[0] >= picture.width * 4;
    }
    return false;
}

// Returns libyuv's result, where 0 is success. Source strides may exceed the width, and the
// target's own strides are passed too, since its rows may be padded.
int convert(const RtcCameraPicture& picture, webrtc::I420Buffer& to) {
    using Layout = RtcCameraPicture::Layout;
    const auto& planes = picture.planes;
    const auto& strides = picture.strides;
    std::uint8_t* const y = to.MutableDataY();
    std::uint8_t* const u = to.MutableDataU();
    std::uint8_t* const v = to.MutableDataV();
    const int w = picture.width;
    const int h = picture.height;
    switch (picture.layout) {
    case Layout::I420:
        return libyuv::I420Copy(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], y,
                                to.StrideY(), u, to.StrideU(), v, to.StrideV(), w, h);
    case Layout::Nv12:
        return libyuv::NV12ToI420(planes[0], strides[0], planes[1], strides[1], y, to.StrideY(), u,
                                  to.StrideU(), v, to.StrideV(), w, h);
    case Layout::Nv21:
        // Same planes as NV12 but with V before U in each pair; the wrong call of the two would
        // swap the colours.
        return libyuv::NV21ToI420(planes[0], strides[0], planes[1], strides[1], y, to.StrideY(), u,
                                  to.StrideU(), v, to.StrideV(), w, h);
    case Layout::Yuyv:
        return libyuv::YUY2ToI420(planes[0], strides[0], y, to.StrideY(), u, to.StrideU(), v, to.StrideV(), w,
                                  h);
    case Layout::Uyvy:
        return libyuv::UYVYToI420(planes[0], strides[0], y, to.StrideY(), u, to.StrideU(), v, to.StrideV(), w,
                                  h);
    // libyuv names 32-bit layouts by the word, little-endian: its ARGB is bytes B, G, R, A.
    case Layout::Bgra:
        return libyuv::ARGBToI420(planes[0], strides[0], y, to.StrideY(), u, to.StrideU(), v, to.StrideV(), w,
                                  h);
    case Layout::Rgba:
        return libyuv::ABGRToI420(planes[0], strides[0], y, to.StrideY(), u, to.StrideU(), v, to.StrideV(), w,
                                  h);
    case Layout::Argb:
        return libyuv::BGRAToI420(planes[0], strides[0], y, to.StrideY(), u, to.StrideU(), v, to.StrideV(), w,
                                  h);
    }
    return -1;
}

} // namespace

void PushedVideoSource::pushCamera(const RtcCameraPicture& picture) {
    // Size comes first, because complete() multiplies the width and relies on it being in range.
    // It must also precede the buffer request, so that a bad picture takes nothing from the pool.
    if (!usable(picture.width, picture.height) || !complete(picture)) {
        return;
    }
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = this->buffer(picture.width, picture.height);
    // The buffer is converted into before anyone else sees it; when conversion fails, its
    // reference is released on return and nothing half-written is sent.
    if (!buffer || convert(picture, *buffer) != 0) {
        return;
    }
    send(std::move(buffer), picture.timestampUs);
}
