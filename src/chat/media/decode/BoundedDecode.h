#pragma once

#include <QImage>
#include <QSize>

#include <functional>

class QIODevice;

// Pictures of files that a friend may have made: decoded no larger than asked, whatever the file's
// header claims. A header may name no size at all (a top-down bitmap) or another size than the
// picture it holds (an icon directory naming a small entry that holds a large picture), so the bound
// is taken on the picture the file really holds, checked again on what was decoded, and every decode
// runs under one allocation limit.
//
// What one decode holds at once: the decoded picture (within the allocation limit, 256 MiB) and its
// 32-bit copy when it came in another format (at most kMaximumPixels × 4 = 128 MiB); the scaled
// copies are made from the 32-bit picture once the decoded one is gone. At most 384 MiB, however the
// file is made.
namespace BoundedDecode {

// The most one decode may allocate; the reader's limit is process-wide and set once, here.
inline constexpr int kAllocationLimitMegabytes = 256;
// The largest picture decoded at its own size. A larger one is decoded only by a decoder that scales
// while decoding (JPEG, SVG); any other is refused unread. No side may be longer than kMaximumSide:
// Qt's smooth scaling overflows on longer ones.
inline constexpr qint64 kMaximumPixels = qint64(32) << 20;
inline constexpr int kMaximumSide = 32767;

struct Decoded {
    QImage image;      // within the bound; null when the file holds no picture within the limits
    QSize naturalSize; // the picture's own size as shown (orientation applied)

    [[nodiscard]] bool isNull() const { return image.isNull(); }
};

// The size a picture of `natural` size is shown at: `natural` itself when it fits.
using Bound = std::function<QSize(QSize natural)>;

// Decodes the picture `device` holds from its position on, on the calling thread, orientation
// applied, scaled down by the decoder when it can and afterwards when the decoded picture is still
// larger than `bound` allows. The picture comes back in a 32-bit format. `device` is open for reading
// and not sequential (a file, a buffer): an icon's entry is looked at before the reader decodes it.
[[nodiscard]] Decoded read(QIODevice& device, const Bound& bound);

// Whether a picture of `size` may be decoded at that size.
[[nodiscard]] bool decodable(QSize size);

// `image` at `size` in a 32-bit format, smoothly scaled: the smooth scaler is only ever given a 32-bit
// picture at most four times `size` on each side, a longer one being thinned out first.
[[nodiscard]] QImage scaled(QImage image, QSize size);

// Within `box`, proportions kept, never enlarged; `natural` itself when `box` is empty.
[[nodiscard]] QSize fitWithin(QSize natural, QSize box);
// At most `maximumPixels` pixels, proportions kept as far as sides of at least 1 allow, never
// enlarged.
[[nodiscard]] QSize atMostPixels(QSize natural, qint64 maximumPixels);

// Puts the allocation limit in place; read() does so itself, other readers of outside files call it.
void limitAllocations();

} // namespace BoundedDecode
