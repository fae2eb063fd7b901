/*
 * Stores the size before raising the count, so whoever sees a new count finds that frame's size or
 * a later one.
 */
#include "calls/rtc/CountingVideoSink.h"

void CountingVideoSink::onVideoFrame(const RtcVideoFrame& frame) {
    m_width.store(frame.width);
    m_height.store(frame.height);
    m_frames.fetch_add(1);
}
