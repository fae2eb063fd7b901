#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace net {

struct HttpResponseHead;

// Takes an answer's body off the wire as its head frames it: by Content-Length, chunked (chunk
// extensions and trailers read and dropped), up to the close of the connection, or none at all (HEAD,
// 1xx, 204, 304). What it hands out is the body as sent, still in its content coding.
class HttpBodyReader final {
public:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class State { More, Done, Invalid };

    // Longest chunk-size line (size, extensions) and trailer line we read.
    static constexpr qsizetype kMaxChunkLineBytes = 4 * 1024;
    static constexpr int kMaxTrailerLines = 100;

    // How `head` frames the body of an answer to `method`; std::nullopt when it cannot be framed
    // (a Content-Length that is not a number, two different ones, or a transfer coding other than
    // chunked alone).
    [[nodiscard]] static std::optional<HttpBodyReader> forHead(const HttpResponseHead& head,
                                                               QByteArrayView method);

    // Takes body bytes from `bytes` and appends the body they carry onto `out`; returns how many it
    // took. Bytes past the end of the body are left to the caller.
    qsizetype feed(QByteArrayView bytes, QByteArray& out);
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] Framing framing() const { return m_framing; }
    // The connection closed: the end of a close-delimited body, a cut one otherwise.
    void closed();

private:
    HttpBodyReader(Framing framing, qint64 length);
    qsizetype feedChunked(QByteArrayView bytes, QByteArray& out);
    bool takeChunkLine(QByteArrayView line);

    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    Framing m_framing;
    State m_state = State::More;
    qint64 m_left = 0; // of the body (Length) or of the current chunk (Chunked)
    ChunkStep m_step = ChunkStep::Size;
    QByteArray m_line;
    int m_trailerLines = 0;
};

} // namespace net
