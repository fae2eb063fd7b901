#pragma once

// Image files made the way a hostile sender would make them: tiny on disk, large once decoded, with a
// header that tells the decoder nothing or something false about the size.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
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

// A 24-bit bitmap stored top-down (a negative height), so the reader gives no size before decoding,
// holding 16 bytes of pixels for `width` × `height`: 70 bytes on disk.
inline QByteArray topDownBitmap(int width, int height) {
    QByteArray info;
    appendLittle32(info, 40);
    appendLittle32(info, quint32(width));
    appendLittle32(info, quint32(-height));
    appendLittle16(info, 1);  // planes
    appendLittle16(info, 24); // bits per pixel
    appendLittle32(info, 0);  // no compression
    appendLittle32(info, 0);
    appendLittle32(info, 2835);
    appendLittle32(info, 2835);
    appendLittle32(info, 0);
    appendLittle32(info, 0);
    const QByteArray pixels(16, '\0');
    QByteArray file("BM");
    appendLittle32(file, quint32(14 + info.size() + pixels.size()));
    appendLittle32(file, 0);
    appendLittle32(file, quint32(14 + info.size()));
    return file + info + pixels;
}

// An icon whose directory names one 16 × 16 entry that holds a PNG of `width` × `height`.
inline QByteArray iconHidingLargePng(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(70, 130, 180));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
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

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace crafted_images
