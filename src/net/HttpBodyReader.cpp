/*
 * Works out from an answer's head how its body is framed, then takes the body out of byte pieces
 * cut at arbitrary points. forHead() picks the framing or refuses the head. After that, feed() is
 * called for each piece as it arrives, and closed() once the connection ends. Both act only while
 * the state is More, so Done and Invalid are final. Chunked framing keeps its step, the bytes left
 * in the chunk and any unfinished line between calls, so a split may fall anywhere.
 */
#include "net/HttpBodyReader.h"

#include "net/HttpResponseHead.h"

#include <algorithm>
#include <limits>

namespace net {

namespace {

// A decimal count of bytes; std::nullopt for anything else (signs, spaces, overflow).
std::optional<qint64> byteCount(QByteArrayView text) {
    // Eighteen digits stay below the qint64 maximum of about 9.22e18, so the loop needs no
    // overflow check. Leading zeros count towards the limit.
    if (text.isEmpty() || text.size() > 18) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<qint64> hexCount(QByteArrayView text) {
    // Fifteen hex digits are 60 bits, so the value fits a qint64 and stays non-negative. "1aF"
    // gives 1, then 26, then 431.
    if (text.isEmpty() || text.size() > 15) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

HttpBodyReader::HttpBodyReader(Framing framing, qint64 length)
    : m_framing(framing)
    , m_left(length) {
    // A body with no bytes is done at once, since no feed() may follow to finish it. Chunked also
    // starts with length 0 but stays at More: its size line has yet to come.
    if (framing == Framing::None || (framing == Framing::Length && length == 0)) {
        m_state = State::Done;
    }
}

std::optional<HttpBodyReader> HttpBodyReader::forHead(const HttpResponseHead& head, QByteArrayView method) {
    const int status = head.status;
    // These answers have no body whatever their fields say, so this comes before any length is
    // looked at.
    if (method == "HEAD" || status < 200 || status == 204 || status == 304) {
        return HttpBodyReader(Framing::None, 0);
    }
    // The codings of every Transfer-Encoding field, in order.
    QList<QByteArray> transferCodings;
    std::optional<qint64> length;
    for (const auto& [name, value] : head.headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            for (const QByteArray& coding : value.split(',')) {
                transferCodings.append(coding.trimmed().toLower());
            }
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const std::optional<qint64> count = byteCount(value);
            // Repeated equal lengths pass. A bad or differing one refuses the head even when
            // Transfer-Encoding is present too.
            if (!count || (length && *length != *count)) {
                return std::nullopt;
            }
            length = count;
        }
    }
    if (!transferCodings.isEmpty()) {
        // We never ask for a transfer coding, so chunked alone is all an answer may use; taking a
        // coding we do not undo would hand out its bytes as the body. Chunked overrides any length.
        if (transferCodings != QList<QByteArray>{"chunked"}) {
            return std::nullopt;
        }
        return HttpBodyReader(Framing::Chunked, 0);
    }
    if (length) {
        return HttpBodyReader(Framing::Length, *length);
    }
    return HttpBodyReader(Framing::UntilClose, 0);
}

void HttpBodyReader::closed() {
    // Only a close-delimited body may end here. A Length body still short of bytes, or a chunked
    // one without its closing empty line, becomes Invalid.
    if (m_state == State::More) {
        m_state = m_framing == Framing::UntilClose ? State::Done : State::Invalid;
    }
}

qsizetype HttpBodyReader::feed(QByteArrayView bytes, QByteArray& out) {
    if (m_state != State::More) {
        return 0;
    }
    switch (m_framing) {
    case Framing::None:
        return 0;
    case Framing::UntilClose:
        out.append(bytes);
        return bytes.size();
    case Framing::Length: {
        // With 10 bytes left and 16 given, 10 are taken and the other 6 stay with the caller.
        const qsizetype take = static_cast<qsizetype>(std::min<qint64>(m_left, bytes.size()));
        out.append(bytes.first(take));
        m_left -= take;
        if (m_left == 0) {
            m_state = State::Done;
        }
        return take;
    }
    case Framing::Chunked:
        return feedChunked(bytes, out);
    }
    return 0;
}

qsizetype HttpBodyReader::feedChunked(QByteArrayView bytes, QByteArray& out) {
    qsizetype taken = 0;
    // "4\r\nWiki\r\n0\r\n\r\n" runs Size, Data, DataEnd, Size, Trailer, then Done, which stops the
    // loop before any bytes that follow.
    while (m_state == State::More && taken < bytes.size()) {
        const QByteArrayView rest = bytes.sliced(taken);
        if (m_step == ChunkStep::Data) {
            // m_left is above 0 here because a zero size goes to Trailer, so each pass takes at
            // least one byte.
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(m_left, rest.size()));
            out.append(rest.first(take));
            m_left -= take;
            taken += take;
            if (m_left == 0) {
                m_step = ChunkStep::DataEnd;
            }
            continue;
        }
        // Size lines, the line end after data and trailer lines: bounded lines.
        const qsizetype newline = rest.indexOf('\n');
        const qsizetype upTo = newline < 0 ? rest.size() : newline;
        // Checked before appending and counted with what earlier calls left in m_line, so a line
        // sent in small pieces cannot outgrow the bound.
        if (m_line.size() + upTo > kMaxChunkLineBytes) {
            m_state = State::Invalid;
            break;
        }
        m_line.append(rest.first(upTo));
        taken += newline < 0 ? upTo : upTo + 1;
        if (newline < 0) {
            break;
        }
        QByteArrayView line(m_line);
        // The '\r' is dropped only once the whole line is in m_line, as it may have come in an
        // earlier piece than its '\n'.
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (!takeChunkLine(line)) {
            m_state = State::Invalid;
        }
        // Cleared only now because `line` is a view into m_line.
        m_line.clear();
    }
    return taken;
}

bool HttpBodyReader::takeChunkLine(QByteArrayView line) {
    if (line.contains('\r')) {
        return false;
    }
    switch (m_step) {
    case ChunkStep::Size: {
        // "1a ;name=x" is cut to "1a " and then "1a", which is 26 bytes. Blanks before the size
        // are refused by hexCount().
        const qsizetype extension = line.indexOf(';');
        QByteArrayView size = extension < 0 ? line : line.first(extension);
        while (!size.isEmpty() && (size.back() == ' ' || size.back() == '\t')) {
            size.chop(1);
        }
        const std::optional<qint64> count = hexCount(size);
        if (!count) {
            return false;
        }
        m_left = *count;
        m_step = m_left == 0 ? ChunkStep::Trailer : ChunkStep::Data;
        return true;
    }
    case ChunkStep::DataEnd:
        m_step = ChunkStep::Size;
        return line.isEmpty();
    case ChunkStep::Trailer:
        // The empty line after the last chunk ends the body, with or without trailer fields before
        // it.
        if (line.isEmpty()) {
            m_state = State::Done;
            return true;
        }
        // Trailer fields are dropped; only their count and length are bounded.
        return ++m_trailerLines <= kMaxTrailerLines && line.indexOf(':') > 0;
    // feedChunked() consumes data itself, so no line is handed over in this step.
    case ChunkStep::Data:
        break;
    }
    return false;
}

} // namespace net
