#pragma once

#include <QByteArray>

#include <optional>

class QIODevice;

// Drawings from outside, read so that rendering one stays within the decode's bound and reaches
// nothing beyond the document: no file, no address, no declared entities.
namespace SafeSvg {

// The most a drawing's document may hold, inflated, and how many elements it may draw once every
// reference to another element is followed.
inline constexpr qint64 kMaximumBytes = qint64(8) << 20;
inline constexpr qint64 kMaximumElements = 100'000;
inline constexpr int kMaximumDepth = 256;
// The pixels all pictures embedded in one drawing may hold, each decoded whole by the renderer.
inline constexpr qint64 kMaximumEmbeddedBytes = qint64(64) << 20;

// Whether `head`, the first bytes of a file, look like a drawing: an SVG document or gzip's.
[[nodiscard]] bool looksLikeSvg(const QByteArray& head);

// The document `device` holds from `start` on, inflated when compressed (never past
// kMaximumBytes), when it is a drawing that reaches nothing outside itself: references only to its
// own elements (`#id`) or to pictures embedded within the bound, no DOCTYPE or entity, no more
// elements than kMaximumElements however often they are reused. None for anything else.
[[nodiscard]] std::optional<QByteArray> read(QIODevice& device, qint64 start);

// The same for a document already in memory.
[[nodiscard]] bool isSafe(const QByteArray& document);

} // namespace SafeSvg
