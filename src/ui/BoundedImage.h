#pragma once

#include "chat/media/decode/BoundedDecode.h"

#include <QString>

// Pictures of files that a friend may have made, for the views that show them: the bounded decode
// (chat/media/decode), read from a file whose name also hints at its format.
namespace BoundedImage {

using BoundedDecode::kAllocationLimitMegabytes;
using BoundedDecode::kMaximumPixels;
using BoundedDecode::kMaximumSide;

using BoundedDecode::Bound;
using BoundedDecode::Decoded;

using BoundedDecode::atMostPixels;
using BoundedDecode::decodable;
using BoundedDecode::fitWithin;
using BoundedDecode::limitAllocations;
using BoundedDecode::scaled;

// Decodes `path` on the calling thread as BoundedDecode::read does; null when it cannot be opened.
[[nodiscard]] Decoded read(const QString& path, const Bound& bound);

} // namespace BoundedImage
