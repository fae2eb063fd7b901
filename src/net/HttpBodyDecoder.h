#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace net {

// Undoes "Content-Encoding: gzip" or "deflate" piece by piece as a body arrives; any other coding
// (none, identity, one we never asked for) passes through unchanged.
//
// We decode ourselves rather than let Qt do it: Qt 6.4 hands out garbage without an error when a
// compressed body that does not decode is read while it arrives, and it expands a body without a
// bound of ours before we could count it.
class HttpBodyDecoder final {
public:
    enum class Result { Ok, Corrupt, TooLarge };

    explicit HttpBodyDecoder(QByteArrayView contentEncoding);
    ~HttpBodyDecoder();
    HttpBodyDecoder(const HttpBodyDecoder&) = delete;
    HttpBodyDecoder& operator=(const HttpBodyDecoder&) = delete;

    // Appends what `bytes` decode to onto `out`. TooLarge as soon as more than `room` bytes would be
    // appended (nothing more is decoded then); Corrupt for bytes that do not decode. A failure is
    // final: every later call returns it again and appends nothing.
    Result feed(QByteArrayView bytes, QByteArray& out, qint64 room);
    // Like feed(), but stops once `room` bytes are appended and keeps the rest of the input instead
    // of failing: a later call (with new bytes or none) goes on from the kept input first. Never
    // TooLarge. New bytes given while input is kept are kept behind it, so a caller that bounds what
    // it keeps gives none until hasPendingInput() is false.
    Result feedHolding(QByteArrayView bytes, QByteArray& out, qint64 room);
    // Input is kept, or the last call stopped at its room: more may come out without new bytes.
    [[nodiscard]] bool hasPendingInput() const;
    // The coded body ended properly, or no byte of it came at all (a body-less answer); always true
    // when passing through. Never while input is pending.
    [[nodiscard]] bool isComplete() const;

private:
    Result decode(QByteArrayView bytes, QByteArray& out, qint64 room, bool hold);
    Result copyInto(QByteArrayView input, QByteArray& out, qint64 room, bool hold);
    Result inflateInto(QByteArrayView bytes, QByteArray& out, qint64 room, bool hold);

    struct Inflater;
    std::unique_ptr<Inflater> m_inflater; // null when passing through
    Result m_failure = Result::Ok;
    // Input not yet decoded for want of room, and whether the inflater may still hold output.
    QByteArray m_pending;
    bool m_stoppedAtRoom = false;
};

} // namespace net
