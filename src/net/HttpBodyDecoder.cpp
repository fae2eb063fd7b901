#include "net/HttpBodyDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace net {

namespace {

constexpr int kGzipWindow = MAX_WBITS + 16;
constexpr int kZlibWindow = MAX_WBITS;
constexpr int kRawDeflateWindow = -MAX_WBITS;
// Input kept for a restart as bare deflate; a zlib wrapper is refused within its first bytes.
constexpr qsizetype kReplayBytes = 64 * 1024;

} // namespace

struct HttpBodyDecoder::Inflater {
    explicit Inflater(bool gzip)
        : gzip(gzip)
        , restartable(!gzip) {
        init(gzip ? kGzipWindow : kZlibWindow);
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    void init(int window) {
        stream = z_stream{};
        usable = inflateInit2(&stream, window) == Z_OK;
    }

    // Starts over as bare deflate on `input`, which must hold every byte given so far.
    bool restartAsRawDeflate(const QByteArray& input) {
        restartable = false;
        replay = QByteArray();
        inflateEnd(&stream);
        init(kRawDeflateWindow);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        return usable;
    }

    // Keeps a piece that produced no output yet, while a restart as bare deflate may still need it.
    void keepForReplay(QByteArrayView input) {
        if (!restartable) {
            return;
        }
        if (replay.size() + input.size() <= kReplayBytes) {
            replay.append(input);
        } else {
            restartable = false;
            replay = QByteArray();
        }
    }

    z_stream stream{};
    const bool gzip;
    bool usable = false;
    bool started = false; // some input came
    bool ended = false;   // the coded stream ended properly
    // "deflate" may still turn out to be sent without its zlib wrapper: nothing has come out yet
    // and `replay` holds every byte of the earlier pieces.
    bool restartable;
    QByteArray replay;
};

HttpBodyDecoder::HttpBodyDecoder(QByteArrayView contentEncoding) {
    const QByteArray coding = contentEncoding.trimmed().toByteArray().toLower();
    if (coding == "gzip" || coding == "x-gzip") {
        m_inflater = std::make_unique<Inflater>(true);
    } else if (coding == "deflate") {
        m_inflater = std::make_unique<Inflater>(false);
    }
}

HttpBodyDecoder::~HttpBodyDecoder() = default;

bool HttpBodyDecoder::isComplete() const {
    if (hasPendingInput()) {
        return false;
    }
    return !m_inflater || m_inflater->ended || !m_inflater->started;
}

bool HttpBodyDecoder::hasPendingInput() const {
    return m_failure == Result::Ok && (!m_pending.isEmpty() || m_stoppedAtRoom);
}

HttpBodyDecoder::Result HttpBodyDecoder::feed(QByteArrayView bytes, QByteArray& out, qint64 room) {
    return decode(bytes, out, room, false);
}

HttpBodyDecoder::Result HttpBodyDecoder::feedHolding(QByteArrayView bytes, QByteArray& out, qint64 room) {
    return decode(bytes, out, room, true);
}

HttpBodyDecoder::Result HttpBodyDecoder::decode(QByteArrayView bytes, QByteArray& out, qint64 room,
                                                bool hold) {
    // A failed body stays failed: the inflater's state is not trusted after an error.
    if (m_failure != Result::Ok) {
        return m_failure;
    }
    m_failure = inflateInto(bytes, out, std::max<qint64>(room, 0), hold);
    if (m_failure != Result::Ok) {
        m_pending = QByteArray();
        m_stoppedAtRoom = false;
    }
    return m_failure;
}

// A body without coding: copied up to the room.
HttpBodyDecoder::Result HttpBodyDecoder::copyInto(QByteArrayView input, QByteArray& out, qint64 room,
                                                  bool hold) {
    if (input.size() > room && !hold) {
        return Result::TooLarge;
    }
    const qsizetype taken = std::min<qint64>(input.size(), room);
    out.append(input.first(taken));
    m_pending = input.sliced(taken).toByteArray();
    return Result::Ok;
}

HttpBodyDecoder::Result HttpBodyDecoder::inflateInto(QByteArrayView bytes, QByteArray& out, qint64 room,
                                                     bool hold) {
    // Kept input goes first; owned here until this call returns, as zlib points into it meanwhile.
    QByteArray owned;
    QByteArrayView input = bytes;
    if (!m_pending.isEmpty()) {
        owned = std::exchange(m_pending, QByteArray());
        owned.append(bytes);
        input = owned;
    }
    const bool resume = std::exchange(m_stoppedAtRoom, false);

    if (!m_inflater) {
        return copyInto(input, out, room, hold);
    }
    Inflater& z = *m_inflater;
    if (input.isEmpty() && !resume) {
        return Result::Ok;
    }
    if (!z.usable) {
        return Result::Corrupt;
    }
    z.started = z.started || !input.isEmpty();
    z.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.stream.avail_in = static_cast<uInt>(input.size());
    // Owns the input of a restart until this call returns; zlib points into it meanwhile.
    QByteArray restartInput;
    std::array<char, 16 * 1024> buffer{};
    qint64 appended = 0;
    // The inflater may have output left for want of room, even with all input taken.
    bool outputLeft = resume;
    for (;;) {
        if (hold && appended >= room) {
            // Out of room: keep what zlib has not taken for the next call.
            m_pending =
                QByteArray(reinterpret_cast<const char*>(z.stream.next_in), qsizetype(z.stream.avail_in));
            m_stoppedAtRoom = outputLeft;
            return Result::Ok;
        }
        if (z.ended) {
            // Bytes after the end: only gzip may carry further members after the first.
            if (!z.gzip || inflateReset(&z.stream) != Z_OK) {
                return Result::Corrupt;
            }
            z.ended = false;
        }
        const qint64 space =
            hold ? std::min<qint64>(qint64(buffer.size()), room - appended) : qint64(buffer.size());
        z.stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.stream.avail_out = static_cast<uInt>(space);
        const int rc = inflate(&z.stream, Z_NO_FLUSH);
        const qint64 produced = space - z.stream.avail_out;
        if ((rc == Z_DATA_ERROR || rc == Z_NEED_DICT) && z.restartable && appended == 0 && produced == 0) {
            // Some servers send "deflate" as bare deflate data: start over without the wrapper, once.
            restartInput = z.replay;
            restartInput.append(input);
            if (!z.restartAsRawDeflate(restartInput)) {
                return Result::Corrupt;
            }
            continue;
        }
        // Checked first, so that where the output passes the room does not depend on how the body
        // was cut into pieces.
        if (appended + produced > room) {
            return Result::TooLarge;
        }
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && z.stream.avail_in == 0)) {
            return Result::Corrupt;
        }
        if (produced > 0) {
            z.restartable = false;
            z.replay = QByteArray();
            out.append(buffer.data(), produced);
            appended += produced;
        }
        outputLeft = rc != Z_STREAM_END && z.stream.avail_out == 0;
        if (rc == Z_STREAM_END) {
            z.ended = true;
            if (z.stream.avail_in == 0) {
                break;
            }
            continue;
        }
        // Done once the input is used up and no more output is pending.
        if (z.stream.avail_in == 0 && !outputLeft) {
            break;
        }
    }
    z.keepForReplay(input);
    return Result::Ok;
}

} // namespace net
