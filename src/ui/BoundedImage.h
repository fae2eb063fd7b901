#pragma once

#include "picture/BoundedDecode.h"

#include <QString>

// Pictures of files that a friend may have made, for the views that show them: the bounded decode
// (picture), read from a file; its name plays no part, the format is told by its bytes.
namespace BoundedImage {

using BoundedDecode::kAllocationLimitMegabytes;
using BoundedDecode::kMaximumPixels;
using BoundedDecode::kMaximumSide;

using BoundedDecode::Bound;
using BoundedDecode::Decoded;

using BoundedDecode::atMostPixels;
using BoundedDecode::decodable;
using BoundedDecode::decodesQuickly;
using BoundedDecode::fitWithin;
using BoundedDecode::limitAllocations;
using BoundedDecode::scaled;

// Decodes `path` on the calling thread as BoundedDecode::read does; null when it cannot be opened.
[[nodiscard]] Decoded read(const QString& path, const Bound& bound);

} // namespace BoundedImage
