#include "net/HttpBodyDecoder.h"

#include <QByteArray>
#include <QByteArrayView>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Input: the first byte picks the coding (its low bit: gzip or deflate) and seeds how the body is
// cut into pieces and how much room each piece gets; the rest is the body. The body is fed whole,
// in pieces, and holding (stopping at a small room and going on from the kept input).
namespace {

using net::HttpBodyDecoder;
using Result = HttpBodyDecoder::Result;

// Decoded bytes one run may hold: a small body that expands without end stops here.
constexpr qint64 kCap = 256 * 1024;
// Earlier pieces held for a restart as bare deflate; past this, the cuts may decide the outcome.
constexpr qsizetype kReplayBytes = 64 * 1024;

enum class Outcome { Complete, Incomplete, Corrupt, TooLarge };

struct Run {
    Outcome outcome;
    QByteArray out;
};

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// A small generator, so the same input always cuts the same way.
class Cuts {
public:
    explicit Cuts(std::uint8_t seed)
        : m_state(0x9e3779b9u ^ (std::uint32_t(seed) * 0x01000193u)) {}

    std::uint32_t next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    qsizetype pieceSize() { return 1 + qsizetype(next() % ((next() & 1) != 0 ? 16 : 4096)); }
    qint64 tightRoom() { return (next() & 3) == 0 ? 0 : qint64(next() % 20000); }
    qint64 holdRoom() { return (next() & 7) == 0 ? qint64(1 + next() % 16) : qint64(1 + next() % 20000); }

private:
    std::uint32_t m_state;
};

Outcome outcomeOf(Result result, const HttpBodyDecoder& decoder) {
    switch (result) {
    case Result::Ok:
        return decoder.isComplete() ? Outcome::Complete : Outcome::Incomplete;
    case Result::Corrupt:
        return Outcome::Corrupt;
    case Result::TooLarge:
        return Outcome::TooLarge;
    }
    std::abort();
}

// One feed (holding the input past the room when `hold`), checking that it keeps to its room and
// that a failure is final.
Result feedChecked(HttpBodyDecoder& decoder, QByteArrayView piece, QByteArray& out, qint64 room,
                   Result before, bool hold = false) {
    const qsizetype held = out.size();
    const Result result = hold ? decoder.feedHolding(piece, out, room) : decoder.feed(piece, out, room);
    check(out.size() - held <= room);
    if (before != Result::Ok) {
        check(result == before && out.size() == held);
    }
    return result;
}

Run feedWhole(QByteArrayView coding, QByteArrayView body) {
    HttpBodyDecoder decoder(coding);
    Run run{Outcome::Incomplete, {}};
    const Result result = feedChecked(decoder, body, run.out, kCap, Result::Ok);
    run.outcome = outcomeOf(result, decoder);
    return run;
}

// Cuts the body into pieces and feeds them all, going on past a failure to see that it stays.
// `tight` gives each piece a small room of its own instead of what is left of the cap.
Run feedInPieces(QByteArrayView coding, QByteArrayView body, Cuts& cuts, bool tight) {
    HttpBodyDecoder decoder(coding);
    Run run{Outcome::Incomplete, {}};
    Result result = Result::Ok;
    for (qsizetype at = 0; at < body.size();) {
        const qsizetype size = std::min(cuts.pieceSize(), body.size() - at);
        const qint64 room = tight ? cuts.tightRoom() : kCap - run.out.size();
        result = feedChecked(decoder, body.sliced(at, size), run.out, room, result);
        at += size;
    }
    result = feedChecked(decoder, {}, run.out, kCap, result);
    run.outcome = outcomeOf(result, decoder);
    return run;
}

// Holding feeds: each cut (the whole body when `whole`) goes in with a room that may be 0, then the
// kept input is drained with small rooms before the next cut, as the event stream does. Every call
// keeps to its room, a drain makes progress, and the run counts as TooLarge past the cap.
Run feedHolding(QByteArrayView coding, QByteArrayView body, Cuts& cuts, bool whole) {
    HttpBodyDecoder decoder(coding);
    Run run{Outcome::Incomplete, {}};
    Result result = Result::Ok;
    const auto feedOnce = [&](QByteArrayView bytes, qint64 room) {
        const qsizetype held = run.out.size();
        const bool resumed = decoder.hasPendingInput();
        result = feedChecked(decoder, bytes, run.out, room, result, true);
        check(result != Result::TooLarge);
        if (result != Result::Ok) {
            check(!decoder.hasPendingInput());
        }
        // A drain that gives nothing has nothing left: no caller loops on it for ever.
        if (resumed && bytes.isEmpty() && room > 0 && run.out.size() == held) {
            check(!decoder.hasPendingInput());
        }
    };
    for (qsizetype at = 0; at < body.size() && result == Result::Ok && run.out.size() <= kCap;) {
        const qsizetype size = whole ? body.size() : std::min(cuts.pieceSize(), body.size() - at);
        feedOnce(body.sliced(at, size), cuts.tightRoom());
        at += size;
        while (result == Result::Ok && decoder.hasPendingInput() && run.out.size() <= kCap) {
            feedOnce({}, cuts.holdRoom());
        }
    }
    if (run.out.size() > kCap) {
        run.outcome = Outcome::TooLarge;
        return run;
    }
    feedOnce({}, kCap);
    check(result != Result::Ok || !decoder.hasPendingInput());
    run.outcome = outcomeOf(result, decoder);
    return run;
}

// Holding with small rooms tells what one large room tells, up to where the cap is passed.
void checkHoldingAgrees(const Run& whole, const Run& holding) {
    switch (whole.outcome) {
    case Outcome::Complete:
    case Outcome::Incomplete:
        check(holding.outcome == whole.outcome && holding.out == whole.out);
        break;
    case Outcome::Corrupt:
        // The round that meets the error drops what it decoded, and rounds differ in size: both
        // outputs are the start of the same bytes, of whatever length.
        check(holding.outcome == Outcome::Corrupt);
        check(holding.out.startsWith(whole.out) || whole.out.startsWith(holding.out));
        break;
    case Outcome::TooLarge:
        // The last round that passes the cap may also hold the error that ends the body.
        check(holding.outcome == Outcome::TooLarge || holding.outcome == Outcome::Corrupt);
        check(holding.out.startsWith(whole.out) || whole.out.startsWith(holding.out));
        break;
    }
}

// zlib's own one-shot decoding, one call per gzip member, with exactly room for `expected`: true
// when it ends properly on the last byte with `expected` as output.
bool inflatesInOneCall(QByteArrayView body, int window, const QByteArray& expected) {
    z_stream stream{};
    if (inflateInit2(&stream, window) != Z_OK) {
        std::abort();
    }
    QByteArray out(expected.size() + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = uInt(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    bool ended = false;
    for (;;) {
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END) {
            break;
        }
        if (stream.avail_in == 0) {
            ended = true;
            break;
        }
        if (window < MAX_WBITS + 16 || inflateReset(&stream) != Z_OK) {
            break;
        }
    }
    const qsizetype produced = out.size() - qsizetype(stream.avail_out);
    inflateEnd(&stream);
    return ended && QByteArrayView(out).first(produced) == QByteArrayView(expected);
}

bool zlibAccepts(bool gzip, QByteArrayView body, const QByteArray& expected) {
    if (gzip) {
        return inflatesInOneCall(body, MAX_WBITS + 16, expected);
    }
    return inflatesInOneCall(body, MAX_WBITS, expected) || inflatesInOneCall(body, -MAX_WBITS, expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool gzip = (data[0] & 1) != 0;
    const QByteArrayView coding = gzip ? QByteArrayView("gzip") : QByteArrayView("deflate");
    const QByteArrayView body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    Cuts cuts(data[0]);

    const Run whole = feedWhole(coding, body);
    const Run pieces = feedInPieces(coding, body, cuts, false);
    feedInPieces(coding, body, cuts, true);

    checkHoldingAgrees(whole, feedHolding(coding, body, cuts, true));
    if (body.size() <= kReplayBytes) {
        check(whole.outcome == pieces.outcome);
        if (whole.outcome == Outcome::Complete || whole.outcome == Outcome::Incomplete) {
            check(whole.out == pieces.out);
        }
        checkHoldingAgrees(whole, feedHolding(coding, body, cuts, false));
    }
    // No body at all is a complete body-less answer; any other accepted body is one zlib accepts.
    for (const Run* run : {&whole, &pieces}) {
        if (run->outcome == Outcome::Complete && !body.isEmpty()) {
            check(zlibAccepts(gzip, body, run->out));
        }
    }
    return 0;
}
