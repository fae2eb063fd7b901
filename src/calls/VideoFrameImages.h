#pragma once

#include <QImage>
#include <QVideoFrame>

class PictureBufferPool;

// Pictures from the media library's video frames (the chat camera's preview).

// The frame's picture; null for an invalid frame. A packed RGB frame is read in place, without a copy
// and without Qt's converter (which announces on the console the first time it runs without a GPU);
// the image keeps the frame mapped while it or a copy of it lives.
[[nodiscard]] QImage imageFromVideoFrame(const QVideoFrame& frame);

// The frame's picture for a view that shows frame after frame (a played video): a packed RGB frame is
// read in place as above; a planar YUV one (what decoders give) is converted into memory of `pool`,
// reused once the view lets go of the picture before; any other is Qt's picture. Null for an invalid
// frame.
[[nodiscard]] QImage imageFromVideoFrame(const QVideoFrame& frame, PictureBufferPool& pool);
