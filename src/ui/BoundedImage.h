#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

// Pictures of files that a friend may have made: decoded no larger than asked, whatever the file's
// header claims. A header may name no size at all (a top-down bitmap) or another size than the
// picture it holds (an icon directory naming a small entry that holds a large picture), so the bound
// is applied to what was decoded too, and every decode runs under one allocation limit.
namespace BoundedImage {

// The most one decode may allocate; the reader's limit is process-wide and set once, here.
inline constexpr int kAllocationLimitMegabytes = 512;

struct Decoded {
    QImage image;      // within the bound; null when the file holds no picture within the limit
    QSize naturalSize; // the picture's own size as shown (orientation applied)

    [[nodiscard]] bool isNull() const { return image.isNull(); }
};

// The size a picture of `natural` size is shown at: `natural` itself when it fits.
using Bound = std::function<QSize(QSize natural)>;

// Decodes `path` on the calling thread, orientation applied, scaled down by the decoder when the
// header tells the size and afterwards when the decoded picture is still larger than `bound` allows.
[[nodiscard]] Decoded read(const QString& path, const Bound& bound);

// Within `box`, proportions kept, never enlarged; `natural` itself when `box` is empty.
[[nodiscard]] QSize fitWithin(QSize natural, QSize box);
// At most `maximumPixels` pixels, proportions kept, never enlarged.
[[nodiscard]] QSize atMostPixels(QSize natural, qint64 maximumPixels);

// Puts the allocation limit in place; read() does so itself, other readers of outside files call it.
void limitAllocations();

} // namespace BoundedImage
