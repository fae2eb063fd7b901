#pragma once

#include <QImage>
#include <QSize>

#include <functional>

class QIODevice;

// Pictures of files that a friend may have made: decoded no larger than asked, whatever the file's
// header claims. The format is taken from the file's bytes, and only formats whose cost the header
// tells are decoded (JPEG, PNG, GIF, bitmaps, icons, netpbm, XPM, XBM, and SVG read from memory with
// nothing outside the document reached). Before any pixel is read, what the decoder will hold is
// reckoned from the header: the picture it makes (the whole one, or one scaled while decoding), its
// own working memory (a progressive JPEG's coefficients, a GIF's second screen), the 32-bit copy and
// the scaled ones; a decode that would hold more than kPixelBudgetBytes is refused. What was decoded
// is checked again, and every decode runs under the reader's allocation limit.
//
// One decode's peak: at most kPixelBudgetBytes (320 MiB) of pictures and coefficients, and the
// decoders' tables and rows beside them: at most 384 MiB, however the file is made; a few seconds
// of CPU at most.
namespace BoundedDecode {

// The most one decode may allocate; the reader's limit is process-wide and set once, here.
inline constexpr int kAllocationLimitMegabytes = 256;
// What one decode may hold at once of pictures and decoder buffers, as reckoned from the header.
inline constexpr qint64 kPixelBudgetBytes = qint64(320) << 20;
// The largest picture decoded at its own size. A larger one is decoded only by a decoder that scales
// while decoding (JPEG, SVG, 8-bit colour PNG that is not interlaced; the PNG only up to
// kMaximumScaledPixels, whose rows it still inflates and walks); any other is refused unread. No
// side may be longer than kMaximumSide: Qt's smooth scaling overflows on longer ones.
inline constexpr qint64 kMaximumPixels = qint64(32) << 20;
inline constexpr int kMaximumSide = 32767;
inline constexpr qint64 kMaximumScaledPixels = qint64(1) << 27;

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
// and not sequential (a file, a buffer): its header is read before the reader decodes it.
[[nodiscard]] Decoded read(QIODevice& device, const Bound& bound);

// Whether `device`, from its position on, holds a JPEG that decodes scaled in one pass, without the
// coefficients of the whole picture. Leaves `device` anywhere.
[[nodiscard]] bool decodesQuickly(QIODevice& device);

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
