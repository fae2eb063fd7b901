#pragma once

#include "core/Errors.h"

#include <QSizeF>
#include <QString>
#include <QTransform>

#include <limits>
#include <optional>

// What the chat media needs to know of a recorded movie before and after squaring it.
struct ChatVideoTrackInfo {
    QSizeF naturalSize;            // the stored frame, in pixels
    QTransform preferredTransform; // the track's display matrix (see ChatSquareGeometry)
};

struct ChatMediaProbe {
    std::optional<ChatVideoTrackInfo> video;                           // the first video track, if any
    double durationSeconds = std::numeric_limits<double>::quiet_NaN(); // NaN when the file gives none
    int audioTrackCount = 0;
};

// A file that cannot be read as a movie at all: the code is the media library's own.
class ChatMediaLoadError final : public CodedError {
public:
    explicit ChatMediaLoadError(int code)
        : CodedError(code, QStringLiteral("Не удалось прочитать медиафайл.")) {}
};

// Reads a movie's tracks without decoding it. Blocking: callers run it off the main thread. The
// implementations keep no state between calls, so one prober serves several threads at once.
class ChatMediaProber {
public:
    virtual ~ChatMediaProber() = default;
    // Throws ChatMediaLoadError for a file that is missing, unreadable or not a movie.
    [[nodiscard]] virtual ChatMediaProbe probe(const QString& path) const = 0;
};
