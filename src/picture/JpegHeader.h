#pragma once

#include <QSize>

#include <optional>

class QIODevice;

// What a JPEG's markers before its first scan tell about the cost of decoding it.
struct JpegHeader {
    QSize size;
    int components = 0;
    // The decoder keeps the coefficients of the whole picture (progressive, or a first scan holding
    // fewer components than the frame) and reads every scan before the first row comes out.
    bool wholeBuffer = false;
    // The bytes of those coefficients: 64 of two bytes a block, every block of every component.
    qint64 coefficientBytes = 0;
};

// The header of the JPEG that `device` holds from `start` on, or none when the file is no JPEG this
// system's decoder reads (lossless, hierarchical, 12-bit, a frame given twice, a height left to a
// later marker, no scan at all). Leaves `device` anywhere.
[[nodiscard]] std::optional<JpegHeader> readJpegHeader(QIODevice& device, qint64 start);
