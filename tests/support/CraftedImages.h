#pragma once

// Image files made the way a hostile sender would make them: tiny on disk, large once decoded, with a
// header that tells the decoder nothing or something false about the size.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QString>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <functional>

namespace crafted_images {

inline void appendLittle16(QByteArray& bytes, quint16 value) {
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

inline void appendLittle32(QByteArray& bytes, quint32 value) {
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

// A bitmap file: its header (a height below 0 stores it top-down), its palette (four bytes an entry)
// and `pixels`, however few they are for the size claimed.
inline QByteArray bitmap(int width, int height, quint16 bitsPerPixel, const QByteArray& palette,
                         const QByteArray& pixels) {
    QByteArray info;
    appendLittle32(info, 40);
    appendLittle32(info, quint32(width));
    appendLittle32(info, quint32(height));
    appendLittle16(info, 1); // planes
    appendLittle16(info, bitsPerPixel);
    appendLittle32(info, 0); // no compression
    appendLittle32(info, 0);
    appendLittle32(info, 2835);
    appendLittle32(info, 2835);
    appendLittle32(info, quint32(palette.size() / 4)); // colours
    appendLittle32(info, quint32(palette.size() / 4));
    QByteArray file("BM");
    appendLittle32(file, quint32(14 + info.size() + palette.size() + pixels.size()));
    appendLittle32(file, 0);
    appendLittle32(file, quint32(14 + info.size() + palette.size()));
    return file + info + palette + pixels;
}

// A 24-bit bitmap stored top-down (a negative height), so the reader gives no size before decoding,
// holding 16 bytes of pixels for `width` × `height`: 70 bytes on disk.
inline QByteArray topDownBitmap(int width, int height) {
    return bitmap(width, -height, 24, {}, QByteArray(16, '\0'));
}

// A 1-bit bitmap whose header claims `width` × `height` pixels and that holds 19 bytes of them: 81
// bytes on disk. Its size is told, so every reader believes it.
inline QByteArray monoBitmap(int width, int height) {
    return bitmap(width, height, 1, QByteArray("\x00\x00\x00\x00\xff\xff\xff\x00", 8),
                  QByteArray(19, '\xff'));
}

inline void appendBig32(QByteArray& bytes, quint32 value) {
    char raw[4];
    qToBigEndian(value, raw);
    bytes.append(raw, 4);
}

inline void appendPngChunk(QByteArray& png, const char* type, const QByteArray& data) {
    appendBig32(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    quint32 crc = 0xffffffffu;
    for (const char byte : typed) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    appendBig32(png, ~crc);
}

// A valid PNG of `width` × `height` black pixels, 8 bits of grey each, or transparent ones with
// `withAlpha`: all zeros, so on disk it is about a thousandth of its decoded size.
inline QByteArray blankPng(int width, int height, bool withAlpha = false) {
    const int channels = withAlpha ? 4 : 1;
    QByteArray header;
    appendBig32(header, quint32(width));
    appendBig32(header, quint32(height));
    header.append(char(8));                 // bits per channel
    header.append(char(withAlpha ? 6 : 0)); // grey, or colour with alpha
    header.append(QByteArray(3, '\0'));     // deflate, no filter, not interlaced
    const QByteArray rows(qsizetype(height) * (1 + qsizetype(width) * channels), '\0');
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendPngChunk(png, "IHDR", header);
    appendPngChunk(png, "IDAT", qCompress(rows, 9).mid(4)); // without Qt's length in front
    appendPngChunk(png, "IEND", {});
    return png;
}

// An icon whose directory names one 16 × 16 entry that holds `png`.
inline QByteArray iconAround(const QByteArray& png) {
    QByteArray icon;
    appendLittle16(icon, 0);
    appendLittle16(icon, 1); // an icon
    appendLittle16(icon, 1); // one entry
    icon.append(char(16));   // width
    icon.append(char(16));   // height
    icon.append(char(0));    // colours
    icon.append(char(0));
    appendLittle16(icon, 1);  // planes
    appendLittle16(icon, 32); // bits per pixel
    appendLittle32(icon, quint32(png.size()));
    appendLittle32(icon, 22); // where the entry starts
    return icon + png;
}

// An icon whose directory names one 16 × 16 entry that holds a PNG of `width` × `height`.
inline QByteArray iconHidingLargePng(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(70, 130, 180));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return iconAround(png);
}

// The zlib stream (gzip's with `gzip`) of `size` bytes that `chunk` makes a piece at a time, from
// `offset` on: large inputs are compressed without ever being held whole.
inline QByteArray deflated(qint64 size, const std::function<QByteArray(qint64 offset, qint64 length)>& chunk,
                           bool gzip = false) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, gzip ? 31 : 15, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    char buffer[1 << 16];
    qint64 offset = 0;
    int flush = Z_NO_FLUSH;
    do {
        const qint64 length = std::min<qint64>(size - offset, 1 << 20);
        const QByteArray in = length > 0 ? chunk(offset, length) : QByteArray();
        offset += length;
        flush = offset >= size ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        stream.avail_in = uInt(in.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

inline QByteArray zeros(qint64, qint64 length) {
    return QByteArray(length, '\0');
}

// A PNG of `width` × `height` all-zero pixels of `depth` bits and `colourType` (0 grey, 2 colour,
// 3 palette, 4 grey with alpha, 6 colour with alpha), interlaced or not; its data is made and
// compressed a piece at a time.
inline QByteArray zeroPng(int width, int height, int depth, int colourType, bool interlaced = false) {
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const auto rowBytes = [&](qint64 pixels) { return 1 + (pixels * channels * depth + 7) / 8; };
    qint64 total = 0;
    if (!interlaced) {
        total = qint64(height) * rowBytes(width);
    } else {
        // Adam7: each pass's rows, of its own width.
        const int starts[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
        const int steps[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
        for (int pass = 0; pass < 7; ++pass) {
            const qint64 columns = (width - starts[pass][0] + steps[pass][0] - 1) / steps[pass][0];
            const qint64 rows = (height - starts[pass][1] + steps[pass][1] - 1) / steps[pass][1];
            if (columns > 0 && rows > 0) {
                total += rows * rowBytes(columns);
            }
        }
    }
    QByteArray header;
    appendBig32(header, quint32(width));
    appendBig32(header, quint32(height));
    header.append(char(depth));
    header.append(char(colourType));
    header.append(char(0));
    header.append(char(0));
    header.append(char(interlaced ? 1 : 0));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendPngChunk(png, "IHDR", header);
    if (colourType == 3) {
        appendPngChunk(png, "PLTE", QByteArray("\x00\x00\x00\xff\xff\xff", 6));
    }
    appendPngChunk(png, "IDAT", deflated(total, zeros));
    appendPngChunk(png, "IEND", {});
    return png;
}

// A JPEG of a small picture (64 × 48, in colour or grey), progressive or baseline.
inline QByteArray smallJpeg(bool progressive, bool grey = false) {
    QImage picture(64, 48, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    picture.fill(QColor(200, 120, 40));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(picture);
    return jpeg;
}

// The offset of the first frame marker (SOFn) of `jpeg`, or -1.
inline qsizetype jpegFrameAt(const QByteArray& jpeg) {
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xff) {
        const quint8 marker = quint8(jpeg[at + 1]);
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            return at;
        }
        at += 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2);
    }
    return -1;
}

// `jpeg` with its frame claiming `width` × `height`, and with `marker` as its frame marker when given
// (0xc9 sequential arithmetic, 0xca progressive arithmetic, 0xc3 lossless, 0xc5 hierarchical...).
inline QByteArray claimingJpeg(QByteArray jpeg, int width, int height, int marker = 0) {
    const qsizetype frame = jpegFrameAt(jpeg);
    if (marker != 0) {
        jpeg[frame + 1] = char(marker);
    }
    qToBigEndian(quint16(height), jpeg.data() + frame + 5);
    qToBigEndian(quint16(width), jpeg.data() + frame + 7);
    return jpeg;
}

// `jpeg` with a second frame, claiming `width` × `height`, right after its first.
inline QByteArray withSecondFrame(const QByteArray& jpeg, int width, int height, int marker) {
    const qsizetype frame = jpegFrameAt(jpeg);
    const qsizetype length = 2 + qFromBigEndian<quint16>(jpeg.constData() + frame + 2);
    QByteArray second = jpeg.mid(frame, length);
    second[1] = char(marker);
    qToBigEndian(quint16(height), second.data() + 5);
    qToBigEndian(quint16(width), second.data() + 7);
    return jpeg.left(frame + length) + second + jpeg.mid(frame + length);
}

// A GIF whose screen is `screenWidth` × `screenHeight` and whose one frame, `frameWidth` ×
// `frameHeight`, holds only the codes that clear and end it.
inline QByteArray gif(int screenWidth, int screenHeight, int frameWidth, int frameHeight) {
    QByteArray file("GIF89a");
    appendLittle16(file, quint16(screenWidth));
    appendLittle16(file, quint16(screenHeight));
    file.append(char(0x80)); // a global table of two colours
    file.append(char(0));
    file.append(char(0));
    file.append(QByteArray("\x00\x00\x00\xff\xff\xff", 6));
    file.append(char(0x2c));
    appendLittle16(file, 0);
    appendLittle16(file, 0);
    appendLittle16(file, quint16(frameWidth));
    appendLittle16(file, quint16(frameHeight));
    file.append(char(0));
    file.append(QByteArray("\x02\x01\x2c\x00\x3b", 5)); // code size 2, clear then end, trailer
    return file;
}

// A drawing of `width` × `height` around `body`, with the link namespace declared.
inline QByteArray svg(const QByteArray& body, int width = 640, int height = 480) {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='" +
           QByteArray::number(width) + "' height='" + QByteArray::number(height) + "'>" + body + "</svg>";
}

// A drawing compressed with gzip: `head`, `unit` `count` times, then `tail`.
inline QByteArray svgz(const QByteArray& head, const QByteArray& unit, qint64 count, const QByteArray& tail) {
    const qint64 size = head.size() + unit.size() * count + tail.size();
    return deflated(
        size,
        [&](qint64 offset, qint64 length) {
            QByteArray piece;
            piece.reserve(length);
            for (qint64 at = offset; at < offset + length;) {
                if (at < head.size()) {
                    piece.append(head.mid(at, offset + length - at));
                } else if (at < head.size() + unit.size() * count) {
                    const qint64 inUnit = (at - head.size()) % unit.size();
                    piece.append(unit.mid(inUnit, offset + length - at));
                } else {
                    piece.append(tail.mid(at - head.size() - unit.size() * count, offset + length - at));
                }
                at = offset + piece.size();
            }
            return piece;
        },
        true);
}

struct CraftedFile {
    const char* name;
    QByteArray bytes;
};

// Files of a few bytes, one of each kind, whose real picture is over any decode bound: a bitmap
// whose header claims 2 × 60,000,000 pixels, and an icon claiming 16 × 16 around a PNG of
// 8000 × 8000.
inline QList<CraftedFile> overTheBound() {
    return {{"friend.bmp", monoBitmap(2, 60'000'000)}, {"friend.ico", iconAround(blankPng(8000, 8000))}};
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace crafted_images
