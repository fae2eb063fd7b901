#include "picture/BoundedDecode.h"

#include "picture/PictureHeader.h"

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace BoundedDecode {

namespace {

qint64 pixelsOf(QSize size) {
    return qint64(std::max(0, size.width())) * std::max(0, size.height());
}

// The picture Qt's JPEG reader makes before scaling to `asked`: the decoder scales by n/8, n the
// least that still gives at least the asked size.
QSize jpegOutput(QSize stored, QSize asked) {
    const double factor =
        std::min(double(stored.width()) / asked.width(), double(stored.height()) / asked.height());
    const int eighths = std::clamp(int(std::ceil(8 / factor)), 1, 8);
    return {int((qint64(stored.width()) * eighths + 7) / 8),
            int((qint64(stored.height()) * eighths + 7) / 8)};
}

// What a decoder that scales holds at once to make `asked` of `stored`: its own working memory,
// its picture, and the 32-bit copy of a grey one.
qint64 scalingCost(const PicturePlan& plan, QSize stored, QSize asked) {
    const qint64 shown = pixelsOf(asked) * plan.bytesPerPixel + (plan.converts ? pixelsOf(asked) * 4 : 0);
    if (plan.format == "jpeg") {
        const QSize output = jpegOutput(stored, asked);
        if (!decodable(output)) {
            return std::numeric_limits<qint64>::max();
        }
        // Rows of every component around the one being decoded.
        return plan.extraBytes + pixelsOf(output) * plan.bytesPerPixel + shown + qint64(stored.width()) * 64;
    }
    if (plan.format == "png") {
        return shown + qint64(stored.width()) * 32;
    }
    return shown;
}

// The largest fraction n/8 of `stored` within `asked` that the decoder makes within the budget,
// asked a pixel short of the decoder's rounding so that it picks that very fraction; `asked` when
// there is none.
QSize jpegWithin(const PicturePlan& plan, QSize stored, QSize asked) {
    for (int eighths = 8; eighths >= 1; --eighths) {
        const QSize size(std::max(1, int(qint64(stored.width()) * eighths / 8)),
                         std::max(1, int(qint64(stored.height()) * eighths / 8)));
        if (size.width() <= asked.width() && size.height() <= asked.height() &&
            scalingCost(plan, stored, size) <= kPixelBudgetBytes) {
            return size;
        }
    }
    return asked;
}

// What a whole decode of `stored` shown at `asked` holds at once: the decoder's picture with its
// working memory, the 32-bit copy, the thinned and the smoothly scaled ones.
qint64 wholeCost(const PicturePlan& plan, QSize stored, QSize asked) {
    qint64 cost = plan.extraBytes + pixelsOf(stored) * plan.bytesPerPixel;
    if (plan.converts) {
        cost += pixelsOf(stored) * 4;
    }
    if (asked != stored) {
        const QSize near(std::min({stored.width(), asked.width() * 4, kMaximumSide}),
                         std::min({stored.height(), asked.height() * 4, kMaximumSide}));
        cost += (near != stored ? pixelsOf(near) * 4 : 0) + pixelsOf(asked) * 4;
    }
    return cost;
}

// The formats Qt's smooth scaler works on without a full-size copy of its own; converted in place
// where the depth allows.
void makeScalable(QImage& image) {
    const QImage::Format wanted =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != wanted) {
        image.convertTo(wanted);
    }
}

} // namespace

void limitAllocations() {
    // Once, before the first decode: the limit is a plain value the reader threads read unguarded.
    static const bool limited = [] {
        QImageReader::setAllocationLimit(kAllocationLimitMegabytes);
        return true;
    }();
    static_cast<void>(limited);
}

bool decodable(QSize size) {
    return size.isValid() && !size.isEmpty() && size.width() <= kMaximumSide &&
           size.height() <= kMaximumSide && qint64(size.width()) * size.height() <= kMaximumPixels;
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
    if (pixels <= maximumPixels || maximumPixels < 1) {
        return natural;
    }
    const double factor = std::sqrt(double(maximumPixels) / double(pixels));
    int width = std::max(1, int(natural.width() * factor));
    int height = std::max(1, int(natural.height() * factor));
    // A side held at 1 leaves the whole count to the other one.
    height = std::max(1, int(std::min<qint64>(height, maximumPixels / width)));
    width = std::max(1, int(std::min<qint64>(width, maximumPixels / height)));
    return {width, height};
}

QImage scaled(QImage image, QSize size) {
    if (image.isNull() || !size.isValid() || size.isEmpty()) {
        return image;
    }
    if (image.size() == size) {
        makeScalable(image);
        return image;
    }
    // Nearest pixels first down to four times the size: the smooth scaler then gets neither a long
    // side nor an extreme ratio, and its 32-bit copy stays small.
    const QSize near(std::min({image.width(), size.width() * 4, kMaximumSide}),
                     std::min({image.height(), size.height() * 4, kMaximumSide}));
    if (near != image.size()) {
        image = image.scaled(near, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    makeScalable(image);
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

Decoded read(QIODevice& device, const Bound& bound) {
    limitAllocations();
    const qint64 start = device.pos();
    const std::optional<PicturePlan> plan = planPicture(device, start);
    if (!plan) {
        return {};
    }
    // A drawing is decoded from its checked document in memory: nothing in it resolves against the
    // folder it came from.
    QBuffer document;
    QIODevice* source = &device;
    if (!plan->document.isEmpty()) {
        document.setData(plan->document);
        document.open(QIODevice::ReadOnly);
        source = &document;
    } else if (!device.seek(start)) {
        return {};
    }
    // The format as the bytes tell it: no other reader is tried.
    QImageReader reader(source, plan->format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    const QSize stored = plan->size.isValid() ? plan->size : reader.size();
    if (!stored.isValid() || stored.isEmpty()) {
        return {};
    }
    // The reader scales what is stored, before turning it: the bound is taken on the turned size.
    const bool quarterTurn = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize claimed = quarterTurn ? stored.transposed() : stored;
    const QSize asked = bound(claimed);
    const QSize askedStored = quarterTurn ? asked.transposed() : asked;
    QSize expected = claimed;
    qint64 cost = 0;
    if (plan->scales && asked != claimed && decodable(asked) && askedStored.width() <= stored.width() &&
        askedStored.height() <= stored.height()) {
        // A PNG's rows are all inflated and walked, however small the picture asked.
        if (plan->format == "png" && pixelsOf(stored) > kMaximumScaledPixels) {
            return {};
        }
        QSize decodeAt = askedStored;
        cost = scalingCost(*plan, stored, decodeAt);
        if (cost > kPixelBudgetBytes && plan->format == "jpeg") {
            // A smaller picture than asked, at a fraction the decoder makes directly.
            decodeAt = jpegWithin(*plan, stored, askedStored);
            cost = scalingCost(*plan, stored, decodeAt);
        }
        reader.setScaledSize(decodeAt);
        expected = quarterTurn ? decodeAt.transposed() : decodeAt;
    } else {
        if (!decodable(stored)) {
            return {};
        }
        cost = wholeCost(*plan, stored, askedStored);
    }
    if (cost > kPixelBudgetBytes) {
        return {};
    }
    QImage image = reader.read();
    // What came out is checked again: a decoder may give another size than its header told.
    if (image.isNull() || !decodable(image.size()) || pixelsOf(image.size()) > pixelsOf(stored)) {
        return {};
    }
    Decoded decoded;
    // Decoded whole, the picture is its own measure; decoded scaled, the header's size holds only when
    // the picture came out as asked.
    const bool asAsked = image.width() <= expected.width() && image.height() <= expected.height();
    decoded.naturalSize = expected != claimed && asAsked ? claimed : image.size();
    const QSize shown = bound(image.size());
    decoded.image = scaled(std::move(image), shown);
    return decoded;
}

bool decodesQuickly(QIODevice& device) {
    const std::optional<PicturePlan> plan = planPicture(device, device.pos());
    return plan && plan->format == "jpeg" && plan->singlePass;
}

} // namespace BoundedDecode
