#pragma once

#include <QImage>
#include <QVideoFrame>

// Pictures from the media library's video frames (the chat camera's preview).

// The frame's picture; null for an invalid frame. A packed RGB frame is read in place, without a copy
// and without Qt's converter (which announces on the console the first time it runs without a GPU);
// the image keeps the frame mapped while it or a copy of it lives.
[[nodiscard]] QImage imageFromVideoFrame(const QVideoFrame& frame);
