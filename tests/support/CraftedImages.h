#pragma once

// Image files made the way a hostile sender would make them: tiny on disk, large once decoded, with a
// header that tells the decoder nothing or something false about the size.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>
#include <QtEndian>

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
