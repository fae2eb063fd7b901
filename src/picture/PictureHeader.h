#pragma once

#include <QByteArray>
#include <QSize>

#include <optional>

class QIODevice;

// How a picture is decoded and what the decoder holds meanwhile, told by the file's own bytes before
// any decoder sees it: the format is taken from the bytes, never from a name, and a format the
// decode cannot bound from a reliable header is not decoded at all.
struct PicturePlan {
    QByteArray format; // the name of Qt's reader for it
    // The size of the picture the decoder makes when it decodes the whole of it; invalid when only
    // Qt's reader tells it (then asked of the reader).
    QSize size;
    // Whether the decoder may be given a smaller size, making the picture at that size without a
    // whole one first; the others decode the whole picture.
    bool scales = false;
    // The bytes of a pixel of the decoder's picture, and whether it comes in a format that needs a
    // 32-bit copy before scaling.
    int bytesPerPixel = 4;
    bool converts = false;
    // What the decoder holds besides its picture (the coefficients of a progressive JPEG, the second
    // screen of a GIF).
    qint64 extraBytes = 0;
    // For a JPEG, whether it decodes in one pass without the coefficients of the whole picture.
    bool singlePass = false;
    // For a drawing: the document, inflated and checked, to decode from memory.
    QByteArray document;
};

// The plan for the picture `device` holds from `start` on; none when it is no picture of a format
// the decode knows, or when its header already shows it is not one a decoder would read. Leaves
// `device` anywhere.
[[nodiscard]] std::optional<PicturePlan> planPicture(QIODevice& device, qint64 start);

// The bytes a whole decode of a picture held in `bytes` would take, as an embedded picture is
// decoded (whole, at its own size); none when it is no raster picture the decode knows.
[[nodiscard]] std::optional<qint64> embeddedPictureBytes(const QByteArray& bytes);
