#include "picture/PictureHeader.h"

#include "picture/BoundedDecode.h"
#include "picture/JpegHeader.h"
#include "picture/SafeSvg.h"

#include <QBuffer>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <climits>

namespace {

constexpr QSize kNoSize;

QSize sizeOf(qint64 width, qint64 height) {
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) {
        return {};
    }
    return {int(width), int(height)};
}

// PNG: the header tells the depth, colour type and interlacing; the chunks before the data tell
// whether a transparent colour is given.
std::optional<PicturePlan> planPng(QIODevice& device, qint64 start) {
    if (!device.seek(start + 8)) {
        return std::nullopt;
    }
    const QByteArray header = device.read(25);
    if (header.size() < 25 || header.mid(4, 4) != "IHDR" ||
        qFromBigEndian<quint32>(header.constData()) != 13) {
        return std::nullopt;
    }
    const QSize size = sizeOf(qFromBigEndian<quint32>(header.constData() + 8),
                              qFromBigEndian<quint32>(header.constData() + 12));
    const int depth = quint8(header[16]);
    const int colour = quint8(header[17]);
    const bool interlaced = quint8(header[20]) != 0;
    if (!size.isValid() || depth > 16 || colour > 6) {
        return std::nullopt;
    }
    PicturePlan plan{"png", size};
    if (depth == 16) {
        // Decoded whole at 16 bits a channel: grey in two bytes, anything else in eight.
        bool transparent = false;
        for (int chunk = 0; chunk < 64 && colour == 0; ++chunk) {
            const QByteArray head = device.read(8);
            if (head.size() < 8 || head.mid(4) == "IDAT") {
                break;
            }
            transparent = transparent || head.mid(4) == "tRNS";
            const qint64 next = device.pos() + qFromBigEndian<quint32>(head.constData()) + 4;
            if (next > device.size() || !device.seek(next)) {
                break;
            }
        }
        plan.bytesPerPixel = colour == 0 && !transparent ? 2 : 8;
        plan.converts = true;
        return plan;
    }
    // Colour, or grey with alpha, of at most 8 bits is made at the asked size row by row, unless
    // interlaced; grey and palettes are decoded whole, a byte a pixel.
    const bool thirtyTwoBit = colour == 2 || colour == 4 || colour == 6;
    plan.scales = thirtyTwoBit && !interlaced;
    plan.bytesPerPixel = thirtyTwoBit ? 4 : 1;
    plan.converts = !thirtyTwoBit;
    return plan;
}

// GIF: the decoder makes the whole screen, and a second one to restore frames on; every frame must
// lie within the bound too, or its rows are walked for nothing.
std::optional<PicturePlan> planGif(QIODevice& device, qint64 start) {
    constexpr int kMaximumBlocks = 1 << 16;
    if (!device.seek(start + 6)) {
        return std::nullopt;
    }
    const QByteArray screen = device.read(7);
    if (screen.size() < 7) {
        return std::nullopt;
    }
    QSize size(qFromLittleEndian<quint16>(screen.constData()),
               qFromLittleEndian<quint16>(screen.constData() + 2));
    qint64 at = start + 13 + ((quint8(screen[4]) & 0x80) ? 3 << ((quint8(screen[4]) & 7) + 1) : 0);
    bool framed = false;
    for (int block = 0; block < kMaximumBlocks && at < device.size() && device.seek(at); ++block) {
        char kind = 0;
        if (!device.getChar(&kind) || kind == 0x3b) {
            break;
        }
        if (kind == 0x2c) {
            const QByteArray frame = device.read(9);
            if (frame.size() < 9) {
                break;
            }
            const QSize frameSize(qFromLittleEndian<quint16>(frame.constData() + 4),
                                  qFromLittleEndian<quint16>(frame.constData() + 6));
            if (size.isEmpty()) {
                size = frameSize; // no screen: the first frame is the picture
            }
            // Every frame is checked, though only the first is shown.
            if (!BoundedDecode::decodable(frameSize)) {
                return std::nullopt;
            }
            framed = true;
            at = device.pos() + ((quint8(frame[8]) & 0x80) ? 3 << ((quint8(frame[8]) & 7) + 1) : 0) + 1;
        } else if (kind == 0x21) {
            at = device.pos() + 1;
        } else {
            break;
        }
        // The data's sub-blocks, each led by its length, up to an empty one.
        for (int sub = 0; sub < kMaximumBlocks; ++sub) {
            char length = 0;
            if (at >= device.size() || !device.seek(at) || !device.getChar(&length)) {
                break;
            }
            at += 1 + quint8(length);
            if (length == 0) {
                break;
            }
        }
    }
    if (!framed || size.isEmpty()) {
        return std::nullopt;
    }
    PicturePlan plan{"gif", size};
    plan.extraBytes = qint64(size.width()) * size.height() * 4;
    return plan;
}

// Bitmap: a height below 0 stores the rows top-down, and Qt's reader then tells no size.
std::optional<PicturePlan> planBitmap(QIODevice& device, qint64 start) {
    if (device.size() < start + 26 || !device.seek(start + 14)) {
        return std::nullopt;
    }
    const QByteArray info = device.read(16);
    if (info.size() < 12) {
        return std::nullopt;
    }
    const quint32 infoSize = qFromLittleEndian<quint32>(info.constData());
    qint64 width = 0;
    qint64 height = 0;
    int depth = 0;
    if (infoSize == 12) {
        width = qFromLittleEndian<quint16>(info.constData() + 4);
        height = qFromLittleEndian<quint16>(info.constData() + 6);
        depth = qFromLittleEndian<quint16>(info.constData() + 10);
    } else if (infoSize >= 40 && info.size() >= 16) {
        width = qFromLittleEndian<qint32>(info.constData() + 4);
        height = std::abs(qint64(qFromLittleEndian<qint32>(info.constData() + 8)));
        depth = qFromLittleEndian<quint16>(info.constData() + 14);
    } else {
        return std::nullopt;
    }
    const QSize size = sizeOf(width, height);
    if (!size.isValid()) {
        return std::nullopt;
    }
    PicturePlan plan{"bmp", size};
    plan.bytesPerPixel = depth <= 8 ? 1 : 4;
    plan.converts = depth <= 8;
    return plan;
}

// Icon or cursor: the directory's size is only a claim; the first entry's own header (a PNG's or
// a bitmap's, whose height counts its mask too) is what is decoded, whole.
std::optional<PicturePlan> planIcon(QIODevice& device, qint64 start, const QByteArray& head) {
    const quint16 type = qFromLittleEndian<quint16>(head.constData() + 2);
    if (device.size() < start + 22 || !device.seek(start + 18)) {
        return std::nullopt;
    }
    const QByteArray offsetBytes = device.read(4);
    if (offsetBytes.size() < 4) {
        return std::nullopt;
    }
    const qint64 offset = qFromLittleEndian<quint32>(offsetBytes.constData());
    if (offset > device.size() - start || !device.seek(start + offset)) {
        return std::nullopt;
    }
    const QByteArray entry = device.read(26);
    if (entry.size() < 26) {
        return std::nullopt;
    }
    PicturePlan plan{type == 2 ? "cur" : "ico"};
    if (entry.startsWith("\x89PNG\r\n\x1a\n")) {
        plan.size = sizeOf(qFromBigEndian<quint32>(entry.constData() + 16),
                           qFromBigEndian<quint32>(entry.constData() + 20));
        plan.bytesPerPixel = quint8(entry[24]) == 16 ? 8 : 4;
        plan.converts = quint8(entry[24]) == 16;
    } else {
        plan.size = sizeOf(std::abs(qint64(qFromLittleEndian<qint32>(entry.constData() + 4))),
                           std::abs(qint64(qFromLittleEndian<qint32>(entry.constData() + 8))) / 2);
    }
    if (!plan.size.isValid()) {
        return std::nullopt;
    }
    return plan;
}

std::optional<PicturePlan> planJpeg(QIODevice& device, qint64 start) {
    const std::optional<JpegHeader> header = readJpegHeader(device, start);
    if (!header) {
        return std::nullopt;
    }
    PicturePlan plan{"jpeg", header->size, true};
    plan.bytesPerPixel = header->components == 1 ? 1 : 4;
    plan.converts = header->components == 1;
    plan.singlePass = !header->wholeBuffer;
    plan.extraBytes = header->wholeBuffer ? header->coefficientBytes : 0;
    return plan;
}

// The plainer formats Qt reads itself, whose header tells the size before any pixel: decoded whole,
// at up to eight bytes a pixel (sixteen-bit netpbm).
std::optional<PicturePlan> planPlain(const QByteArray& head) {
    const auto whole = [](const char* format, int bytes) {
        PicturePlan plan{format, kNoSize};
        plan.bytesPerPixel = bytes;
        plan.converts = true;
        return plan;
    };
    if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
        QByteArrayView(" \t\r\n#").contains(head[2])) {
        return whole(head[1] == '1' || head[1] == '4'   ? "pbm"
                     : head[1] == '2' || head[1] == '5' ? "pgm"
                                                        : "ppm",
                     8);
    }
    if (head.startsWith("/* XPM */")) {
        return whole("xpm", 4);
    }
    if (head.startsWith("#define")) {
        return whole("xbm", 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<PicturePlan> planPicture(QIODevice& device, qint64 start) {
    if (!device.seek(start)) {
        return std::nullopt;
    }
    const QByteArray head = device.peek(4096);
    if (head.startsWith("\xff\xd8")) {
        return planJpeg(device, start);
    }
    if (head.startsWith("\x89PNG\r\n\x1a\n")) {
        return planPng(device, start);
    }
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) {
        return planGif(device, start);
    }
    if (head.startsWith("BM")) {
        return planBitmap(device, start);
    }
    if (head.size() >= 6 && qFromLittleEndian<quint16>(head.constData()) == 0 &&
        (qFromLittleEndian<quint16>(head.constData() + 2) == 1 ||
         qFromLittleEndian<quint16>(head.constData() + 2) == 2) &&
        qFromLittleEndian<quint16>(head.constData() + 4) > 0) {
        return planIcon(device, start, head);
    }
    if (std::optional<PicturePlan> plain = planPlain(head)) {
        return plain;
    }
    if (SafeSvg::looksLikeSvg(head)) {
        std::optional<QByteArray> document = SafeSvg::read(device, start);
        if (!document) {
            return std::nullopt;
        }
        PicturePlan plan{"svg", kNoSize, true};
        plan.document = std::move(*document);
        return plan;
    }
    return std::nullopt;
}

std::optional<qint64> embeddedPictureBytes(const QByteArray& bytes) {
    // A drawing within a drawing is not followed at all.
    if (SafeSvg::looksLikeSvg(bytes.left(4096))) {
        return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const std::optional<PicturePlan> plan = planPicture(buffer, 0);
    if (!plan || !plan->size.isValid() || plan->format == "svg") {
        return std::nullopt;
    }
    const qint64 pixels = qint64(plan->size.width()) * plan->size.height();
    return plan->extraBytes + pixels * plan->bytesPerPixel + (plan->converts ? pixels * 4 : 0);
}
