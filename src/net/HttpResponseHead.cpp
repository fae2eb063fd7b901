/*
 * Reads the status line and fields of one HTTP answer piece by piece, then serves case-insensitive
 * lookups on the result. feed() gathers bytes in m_line up to a line feed; takeLine() gives the
 * first line to takeStatusLine() and later ones to takeField(), until an empty line completes the
 * head. A line that is refused makes the state Invalid, and feed() takes bytes only while the
 * state is Incomplete, so neither end state is left again.
 */
#include "net/HttpResponseHead.h"

#include <algorithm>

namespace net {

namespace {

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Field values may hold any visible byte, obs-text and inner spaces or tabs; never other controls.
bool isValueChar(char c) {
    // Unsigned, so bytes from 0x80 up compare as large values instead of negative ones and pass as
    // obs-text.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

QByteArrayView trimmedSpaces(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) {
        text.chop(1);
    }
    return text;
}

} // namespace

QByteArray HttpResponseHead::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Tells a field with an empty value from an absent one; header() gives an empty array for both.
bool HttpResponseHead::hasHeader(QByteArrayView name) const {
    return std::any_of(headers.begin(), headers.end(), [name](const auto& field) {
        return field.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// Looks through every Connection field, not just the first: with "keep-alive" in one and "Upgrade,
// close" in another, "close" is still found.
bool HttpResponseHead::connectionHas(QByteArrayView token) const {
    for (const auto& [key, value] : headers) {
        if (key.compare("Connection", Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (const QByteArray& part : value.split(',')) {
            if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
    }
    return false;
}

qsizetype HttpHeadParser::feed(QByteArrayView bytes) {
    qsizetype taken = 0;
    while (m_state == State::Incomplete && taken < bytes.size()) {
        const QByteArrayView rest = bytes.sliced(taken);
        // Can be 0 when a line ended exactly at the bound: the search below then finds nothing,
        // and the next byte makes the head Invalid.
        const qsizetype room = kMaxHeadBytes - m_consumed;
        const qsizetype newline = rest.first(std::min(rest.size(), room)).indexOf('\n');
        if (newline < 0) {
            // No line end within the bound: keep what fits, refuse once the bound is reached.
            const qsizetype keep = std::min(rest.size(), room);
            m_line.append(rest.first(keep));
            m_consumed += keep;
            taken += keep;
            if (m_consumed >= kMaxHeadBytes) {
                m_state = State::Invalid;
                m_line = QByteArray();
            }
            break;
        }
        m_line.append(rest.first(newline));
        // The line feed counts towards the bound although it is not stored in m_line.
        m_consumed += newline + 1;
        taken += newline + 1;
        QByteArrayView line(m_line);
        // The CR is cut only once the line is whole, so a CRLF split between two pieces works; a
        // line feed alone ends a line too.
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (!takeLine(line)) {
            m_state = State::Invalid;
        }
        // Cleared only now, because `line` is a view into m_line.
        m_line.clear();
    }
    return taken;
}

bool HttpHeadParser::takeLine(QByteArrayView line) {
    if (line.contains('\r')) {
        return false;
    }
    // An empty first line is therefore refused as a status line, not taken as the end of the head.
    if (!m_hasStatus) {
        return takeStatusLine(line);
    }
    if (line.isEmpty()) {
        m_state = State::Complete;
        return true;
    }
    return takeField(line);
}

bool HttpHeadParser::takeStatusLine(QByteArrayView line) {
    // HTTP/1.x SP 3DIGIT [SP reason]
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ') {
        return false;
    }
    const QByteArrayView code = line.sliced(9, 3);
    // With no leading 0 the status is 100 to 999, which leaves 0 free to mean that no head came.
    if (!std::all_of(code.begin(), code.end(), isDigit) || code[0] == '0') {
        return false;
    }
    if (line.size() > 12 && line[12] != ' ') {
        return false;
    }
    const QByteArrayView reason = line.size() > 12 ? line.sliced(13) : QByteArrayView();
    if (!std::all_of(reason.begin(), reason.end(), isValueChar)) {
        return false;
    }
    m_head.minorVersion = line[7] - '0';
    m_head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    m_hasStatus = true;
    return true;
}

bool HttpHeadParser::takeField(QByteArrayView line) {
    // A line starting with white space continues the previous field: obsolete, and a way to smuggle.
    if (++m_fieldLines > kMaxFieldLines) {
        return false;
    }
    const qsizetype colon = line.indexOf(':');
    // Refuses a line with no colon (-1) and one with an empty name (0). Only the first colon
    // splits, so a value may hold more.
    if (colon <= 0) {
        return false;
    }
    const QByteArrayView name = line.first(colon);
    // A space is no token character, so "Name : x" fails here, as does a line that begins with
    // white space.
    if (!std::all_of(name.begin(), name.end(), isTokenChar)) {
        return false;
    }
    const QByteArrayView value = trimmedSpaces(line.sliced(colon + 1));
    if (!std::all_of(value.begin(), value.end(), isValueChar)) {
        return false;
    }
    // Copied, since both views point into m_line, which feed() clears next.
    m_head.headers.append({name.toByteArray(), value.toByteArray()});
    return true;
}

} // namespace net
