#include "picture/JpegHeader.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

// Markers that stand alone, without a length.
bool standsAlone(quint8 marker) {
    return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7);
}

// The frame markers: SOF0 to SOF15 but the Huffman table (C4), the reserved one (C8) and the
// arithmetic conditioning (CC).
bool isFrame(quint8 marker) {
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// Baseline, extended sequential and progressive, with Huffman or arithmetic coding: what the
// system's 8-bit decoder reads. Lossless (C3, CB) and hierarchical (C5–C7, CD–CF) it refuses.
bool isDecodable(quint8 marker) {
    return marker == 0xc0 || marker == 0xc1 || marker == 0xc2 || marker == 0xc9 || marker == 0xca;
}

bool isProgressive(quint8 marker) {
    return marker == 0xc2 || marker == 0xca;
}

struct Component {
    int horizontal = 1;
    int vertical = 1;
};

qint64 roundUp(qint64 value, qint64 step) {
    return (value + step - 1) / step * step;
}

// As the decoder sizes its coefficient arrays: each component's blocks, padded to whole MCUs.
qint64 coefficientBytes(QSize size, const std::vector<Component>& components) {
    int most = 1;
    int mostVertical = 1;
    for (const Component& component : components) {
        most = std::max(most, component.horizontal);
        mostVertical = std::max(mostVertical, component.vertical);
    }
    qint64 bytes = 0;
    for (const Component& component : components) {
        const qint64 width = (qint64(size.width()) * component.horizontal + most - 1) / most;
        const qint64 height = (qint64(size.height()) * component.vertical + mostVertical - 1) / mostVertical;
        const qint64 blocksWide = roundUp((width + 7) / 8, component.horizontal);
        const qint64 blocksHigh = roundUp((height + 7) / 8, component.vertical);
        bytes += blocksWide * blocksHigh * 128;
    }
    return bytes;
}

} // namespace

std::optional<JpegHeader> readJpegHeader(QIODevice& device, qint64 start) {
    // Far more segments than any camera writes; a file of nothing but markers is refused.
    constexpr int kMaximumSegments = 4096;
    if (!device.seek(start) || device.read(2) != QByteArrayLiteral("\xff\xd8")) {
        return std::nullopt;
    }
    std::optional<JpegHeader> header;
    std::vector<Component> components;
    for (int segment = 0; segment < kMaximumSegments; ++segment) {
        char byte = 0;
        if (!device.getChar(&byte) || quint8(byte) != 0xff) {
            return std::nullopt;
        }
        // Fill bytes may stand before any marker.
        do {
            if (!device.getChar(&byte)) {
                return std::nullopt;
            }
        } while (quint8(byte) == 0xff);
        const quint8 marker = quint8(byte);
        if (standsAlone(marker)) {
            continue;
        }
        if (marker == 0x00 || marker == 0xd8 || marker == 0xd9 || marker == 0xde || marker == 0xdc) {
            // A second start, an end before any scan, a hierarchical picture, a height told later.
            return std::nullopt;
        }
        const QByteArray length = device.read(2);
        if (length.size() < 2) {
            return std::nullopt;
        }
        const int bytes = qFromBigEndian<quint16>(length.constData()) - 2;
        if (bytes < 0) {
            return std::nullopt;
        }
        if (isFrame(marker)) {
            const QByteArray frame = device.read(bytes);
            if (header || !isDecodable(marker) || frame.size() < 6 || quint8(frame[0]) != 8) {
                return std::nullopt;
            }
            const int height = qFromBigEndian<quint16>(frame.constData() + 1);
            const int width = qFromBigEndian<quint16>(frame.constData() + 3);
            const int count = quint8(frame[5]);
            if (width == 0 || height == 0 || count == 0 || frame.size() < 6 + 3 * count) {
                return std::nullopt;
            }
            for (int i = 0; i < count; ++i) {
                const quint8 sampling = quint8(frame[6 + 3 * i + 1]);
                Component component{sampling >> 4, sampling & 0x0f};
                if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 ||
                    component.vertical > 4) {
                    return std::nullopt;
                }
                components.push_back(component);
            }
            header = JpegHeader{QSize(width, height), count, isProgressive(marker), 0};
            continue;
        }
        if (marker == 0xda) {
            char inScan = 0;
            if (!header || !device.getChar(&inScan) || quint8(inScan) == 0) {
                return std::nullopt;
            }
            // A first scan of fewer components than the frame: the others come in later scans.
            header->wholeBuffer = header->wholeBuffer || quint8(inScan) < header->components;
            header->coefficientBytes = coefficientBytes(header->size, components);
            return header;
        }
        // Never past the end: a buffer warns when asked to seek there.
        if (device.pos() + bytes > device.size() || !device.seek(device.pos() + bytes)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}
