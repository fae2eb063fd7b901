#include "ui/BoundedImage.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace BoundedImage {

void limitAllocations() {
    // Once, before the first decode: the limit is a plain value the reader threads read unguarded.
    static const bool limited = [] {
        QImageReader::setAllocationLimit(kAllocationLimitMegabytes);
        return true;
    }();
    static_cast<void>(limited);
}

QSize fitWithin(QSize natural, QSize box) {
    if (!box.isValid() || box.isEmpty() ||
        (natural.width() <= box.width() && natural.height() <= box.height())) {
        return natural;
    }
    const QSize fitted = natural.scaled(box, Qt::KeepAspectRatio);
    return {std::max(1, fitted.width()), std::max(1, fitted.height())};
}

QSize atMostPixels(QSize natural, qint64 maximumPixels) {
    const qint64 pixels = qint64(natural.width()) * natural.height();
    if (pixels <= maximumPixels) {
        return natural;
    }
    const double factor = std::sqrt(double(maximumPixels) / double(pixels));
    return {std::max(1, int(natural.width() * factor)), std::max(1, int(natural.height() * factor))};
}

Decoded read(const QString& path, const Bound& bound) {
    limitAllocations();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const bool told = stored.isValid() && !stored.isEmpty();
    // The reader scales what is stored, before turning it: the bound is taken on the turned size.
    const bool quarterTurn = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize claimed = quarterTurn ? stored.transposed() : stored;
    QSize asked = claimed;
    if (told) {
        asked = bound(claimed);
        if (asked != claimed) {
            reader.setScaledSize(quarterTurn ? asked.transposed() : asked);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    Decoded decoded;
    // Decoded whole, the picture is its own measure; decoded scaled, the header's size holds only when
    // the picture came out as asked.
    const bool scaled = told && asked != claimed;
    const bool asAsked = image.width() <= asked.width() && image.height() <= asked.height();
    decoded.naturalSize = scaled && asAsked ? claimed : image.size();
    const QSize shown = bound(image.size());
    if (shown != image.size()) {
        image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    decoded.image = std::move(image);
    return decoded;
}

} // namespace BoundedImage
