#include "core/Errors.h"
#include "live/CallEventStreamParser.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// The first byte sets a piece length; the rest is the stream. The same stream read whole, a byte at a
// time, in pieces of that length and (when short) cut once at every point must give the same events
// and end in the same failure: where the network cuts a stream never changes what it says.
namespace {

constexpr qsizetype kEverySplitUpTo = 512;

struct Outcome {
    QList<CallServerSentEvent> events;
    std::optional<QString> failure;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Reads the stream cut at the given ascending offsets, going on after every event.
Outcome read(QByteArrayView stream, const QList<qsizetype>& cuts) {
    Outcome out;
    CallEventStreamParser parser;
    qsizetype from = 0;
    try {
        for (qsizetype i = 0; i <= cuts.size(); ++i) {
            const qsizetype to = i < cuts.size() ? cuts[i] : stream.size();
            QByteArrayView piece = stream.sliced(from, to - from);
            from = to;
            while (!piece.isEmpty()) {
                qsizetype consumed = 0;
                std::optional<CallServerSentEvent> event = parser.feed(piece, &consumed);
                // An event takes at least its ending line; anything else takes the whole piece.
                if (consumed > piece.size() || (event ? consumed < 1 : consumed != piece.size())) {
                    __builtin_trap();
                }
                if (event) {
                    out.events.append(*std::move(event));
                }
                piece = piece.sliced(consumed);
            }
        }
    } catch (const LiveError& error) {
        out.failure = error.message();
    }
    return out;
}

QList<qsizetype> every(qsizetype step, qsizetype size) {
    QList<qsizetype> cuts;
    for (qsizetype at = step; at < size; at += step) {
        cuts.append(at);
    }
    return cuts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const qsizetype pieceLength = qsizetype(data[0]) + 1;
    const QByteArrayView stream(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);
    const Outcome whole = read(stream, {});
    if (read(stream, every(1, stream.size())) != whole ||
        read(stream, every(pieceLength, stream.size())) != whole) {
        __builtin_trap();
    }
    if (stream.size() <= kEverySplitUpTo) {
        for (qsizetype at = 1; at < stream.size(); ++at) {
            if (read(stream, {at}) != whole) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
