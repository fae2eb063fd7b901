#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace net {

// The status line and header fields of one answer, as they came.
struct HttpResponseHead {
    int status = 0;
    int minorVersion = 1; // HTTP/1.<minorVersion>
    QList<QPair<QByteArray, QByteArray>> headers;

    // First field of that name (case-insensitive); empty when absent.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
    [[nodiscard]] bool hasHeader(QByteArrayView name) const;
    // "Connection" lists the token (case-insensitive).
    [[nodiscard]] bool connectionHas(QByteArrayView token) const;
};

// Reads one answer head from bytes as they arrive, in pieces of any size. It never holds more than
// kMaxHeadBytes: a server cannot make us keep an endless head, whatever it sends. Obsolete line
// folding, a bare CR and any line that is not a field are refused, as is a head past a bound.
class HttpHeadParser final {
public:
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024; // status line and fields, line ends included
    static constexpr int kMaxFieldLines = 100;

    enum class State { Incomplete, Complete, Invalid };

    // Takes bytes up to the end of the head and returns how many it took; bytes after the head are
    // left to the caller (they belong to the body). Takes nothing once complete or invalid.
    qsizetype feed(QByteArrayView bytes);
    [[nodiscard]] State state() const { return m_state; }
    // Some byte of the head has arrived.
    [[nodiscard]] bool hasStarted() const { return m_consumed > 0; }
    [[nodiscard]] qsizetype consumedBytes() const { return m_consumed; }
    // Valid once complete.
    [[nodiscard]] const HttpResponseHead& head() const { return m_head; }

private:
    bool takeLine(QByteArrayView line);
    bool takeStatusLine(QByteArrayView line);
    bool takeField(QByteArrayView line);

    State m_state = State::Incomplete;
    QByteArray m_line; // the line not yet ended
    qsizetype m_consumed = 0;
    int m_fieldLines = 0;
    bool m_hasStatus = false;
    HttpResponseHead m_head;
};

} // namespace net
