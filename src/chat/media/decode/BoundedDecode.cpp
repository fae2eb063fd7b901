#include "chat/media/decode/BoundedDecode.h"

#include <QIODevice>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace BoundedDecode {

namespace {

// Whether the decoder is given the scaled size. JPEG and SVG never make the full-size picture, so
// they may hold one larger than the bound. PNG mostly scales row by row, but decodes some files whole
// first, so it is given a scaled size only within the bound. The other decoders, and the reader for
// them, decode the whole picture and hand it to Qt's smooth scaler.
bool scalesWhileDecoding(const QImageReader& reader, QSize claimed) {
    if (!reader.supportsOption(QImageIOHandler::ScaledSize)) {
        return false;
    }
    const QByteArray format = reader.format();
    return format == "jpeg" || format == "svg" || (format == "png" && decodable(claimed));
}

// The size of the picture an icon or cursor file starting at `start` holds in its first entry, which
// is what the reader decodes: the directory's size is only a claim, the PNG or bitmap header in the
// entry is the real one. None for any other file.
std::optional<QSize> iconEntrySizeAt(QIODevice& file, qint64 start) {
    if (!file.seek(start)) {
        return std::nullopt;
    }
    const QByteArray directory = file.read(22);
    if (directory.size() < 22 || qFromLittleEndian<quint16>(directory.constData()) != 0) {
        return std::nullopt;
    }
    const quint16 type = qFromLittleEndian<quint16>(directory.constData() + 2);
    if ((type != 1 && type != 2) || qFromLittleEndian<quint16>(directory.constData() + 4) == 0) {
        return std::nullopt;
    }
    const quint32 offset = qFromLittleEndian<quint32>(directory.constData() + 18);
    // An entry past the end is no picture, and a buffer warns when asked to seek there.
    if (offset > file.size() - start || !file.seek(start + offset)) {
        return std::nullopt;
    }
    const QByteArray entry = file.read(24);
    if (entry.size() < 24) {
        return std::nullopt;
    }
    if (entry.startsWith("\x89PNG\r\n\x1a\n")) {
        return QSize(int(std::min<quint32>(qFromBigEndian<quint32>(entry.constData() + 16), INT_MAX)),
                     int(std::min<quint32>(qFromBigEndian<quint32>(entry.constData() + 20), INT_MAX)));
    }
    // A bitmap's height counts its mask too.
    const qint64 width = qFromLittleEndian<qint32>(entry.constData() + 4);
    const qint64 height = qFromLittleEndian<qint32>(entry.constData() + 8);
    return QSize(int(std::clamp<qint64>(std::abs(width), 0, INT_MAX)),
                 int(std::clamp<qint64>(std::abs(height) / 2, 0, INT_MAX)));
}

// The same, leaving `device` where the reader left it.
std::optional<QSize> iconEntrySize(QIODevice& device, qint64 start) {
    const qint64 position = device.pos();
    const std::optional<QSize> size = iconEntrySizeAt(device, start);
    device.seek(position);
    return size;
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
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const bool told = stored.isValid() && !stored.isEmpty();
    // The reader scales what is stored, before turning it: the bound is taken on the turned size.
    const bool quarterTurn = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize claimed = quarterTurn ? stored.transposed() : stored;
    QSize expected = claimed;
    if (told) {
        // Refused unread when the picture the file really holds is too large for its decoder.
        const std::optional<QSize> held = iconEntrySize(device, start);
        if (held && !decodable(*held)) {
            return {};
        }
        const QSize asked = bound(claimed);
        if (asked != claimed && scalesWhileDecoding(reader, claimed)) {
            reader.setScaledSize(quarterTurn ? asked.transposed() : asked);
            expected = asked;
        }
        if (!decodable(expected)) {
            return {};
        }
    }
    QImage image = reader.read();
    // What came out is checked again: a decoder may give another size than its header told.
    if (image.isNull() || !decodable(image.size())) {
        return {};
    }
    Decoded decoded;
    // Decoded whole, the picture is its own measure; decoded scaled, the header's size holds only when
    // the picture came out as asked.
    const bool asAsked = image.width() <= expected.width() && image.height() <= expected.height();
    decoded.naturalSize = told && expected != claimed && asAsked ? claimed : image.size();
    const QSize shown = bound(image.size());
    decoded.image = scaled(std::move(image), shown);
    return decoded;
}

} // namespace BoundedDecode
