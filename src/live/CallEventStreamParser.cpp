#include "live/CallEventStreamParser.h"

#include "core/Errors.h"

#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

[[noreturn]] void tooLarge() {
    throw LiveError(QStringLiteral("Событие звонка превышает допустимый размер."));
}

[[noreturn]] void corrupted() {
    throw LiveError(QStringLiteral("Сервер вернул повреждённое событие звонка."));
}

QByteArrayView view(std::string_view bytes) {
    return QByteArrayView(bytes.data(), qsizetype(bytes.size()));
}

// Valid UTF-8 in. Keeps a leading byte-order mark as a character: every character of an id or a
// name counts.
QString eventText(std::string_view utf8, bool ascii) {
    if (ascii) {
        return QString::fromLatin1(view(utf8));
    }
    if (!utf8.starts_with("\xEF\xBB\xBF")) {
        return QString::fromUtf8(view(utf8));
    }
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(view(utf8));
}

// The first CR or LF in [from, to), or null. One pass over the bytes for both, 16 at a time where
// the processor allows: lines are short, so a separate search per kind would restart too often.
// Every byte looked at is also OR-ed into `seen`, so a stream of plain ASCII needs no UTF-8 check.
const char* findLineEnd(const char* from, const char* to, unsigned char& seen) {
    const char* p = from;
#if defined(__SSE2__)
    if (to - p >= 16) { // not for bytes that trickle in
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        __m128i high = _mm_setzero_si128();
        for (; to - p >= 16; p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            high = _mm_or_si128(high, bytes);
            const int mask =
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
            if (mask != 0) {
                seen |= _mm_movemask_epi8(high) != 0 ? 0x80 : 0;
                return p + std::countr_zero(unsigned(mask));
            }
        }
        seen |= _mm_movemask_epi8(high) != 0 ? 0x80 : 0;
    }
#endif
    for (; p != to; ++p) {
        if (*p == '\n' || *p == '\r') {
            return p;
        }
        seen |= static_cast<unsigned char>(*p);
    }
    return nullptr;
}

// Whether `line` is the field `name`, with or without a value; `value` receives the value with one
// leading space removed.
template <std::size_t N>
bool isField(std::string_view line, const char (&name)[N], std::string_view& value) {
    constexpr std::size_t length = N - 1;
    if (line.size() < length || std::memcmp(line.data(), name, length) != 0) {
        return false;
    }
    if (line.size() == length) {
        value = {};
        return true;
    }
    if (line[length] != ':') {
        return false;
    }
    const std::size_t start = line.size() > length + 1 && line[length + 1] == ' ' ? length + 2 : length + 1;
    value = line.substr(start);
    return true;
}

} // namespace

// The callers' bounds keep the size within Max; doubling is capped there too.
template <std::size_t Inline, std::size_t Max>
void CallEventStreamParser::Bytes<Inline, Max>::grow(std::size_t needed) {
    const std::size_t capacity = std::max(needed, std::min(2 * m_capacity, Max));
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(grown.get(), data(), m_size);
    m_heap = std::move(grown);
    m_capacity = capacity;
}

std::optional<CallServerSentEvent> CallEventStreamParser::feed(QByteArrayView piece, qsizetype* consumed) {
    const char* const begin = piece.data();
    const char* const end = begin + piece.size();
    const char* p = begin;
    if (m_skipLF && p != end) {
        m_skipLF = false;
        if (*p == '\n') {
            ++p;
        }
    }

    while (p != end) {
        const char* const eol = findLineEnd(p, end, m_seen);
        if (!eol) {
            appendPending(p, end);
            p = end;
            break;
        }
        std::string_view line(p, std::size_t(eol - p));
        const bool inPiece = m_line.empty();
        if (!inPiece) {
            appendPending(p, eol);
            line = m_line.view();
        } else if (line.size() > std::size_t(kMaxLineBytes)) {
            tooLarge();
        }
        p = eol + 1;
        if (*eol == '\r') {
            if (p == end) {
                m_skipLF = true;
            } else if (*p == '\n') {
                ++p;
            }
        }
        std::optional<CallServerSentEvent> event = takeLine(line, inPiece);
        m_line.clear();
        if (event) {
            if (consumed) {
                *consumed = p - begin;
            }
            return event;
        }
    }
    // The piece is the caller's: what still points into it is copied before it goes.
    if (m_viewedCount > 0) {
        keepViewedData();
    }
    if (consumed) {
        *consumed = p - begin;
    }
    return std::nullopt;
}

qsizetype CallEventStreamParser::retainedCapacity() const {
    return qsizetype(m_line.capacity() + m_id.capacity() + m_event.capacity() + m_data.capacity());
}

// Refused before it is kept: a line that never ends costs at most one bound.
void CallEventStreamParser::appendPending(const char* from, const char* to) {
    if (to - from > kMaxLineBytes - qsizetype(m_line.view().size())) {
        tooLarge();
    }
    m_line.append(from, std::size_t(to - from));
}

std::optional<CallServerSentEvent> CallEventStreamParser::takeLine(std::string_view line, bool inPiece) {
    if (line.empty()) {
        if (!m_hasId || !m_hasEvent || m_dataLines == 0) {
            resetEvent();
            return std::nullopt;
        }
        // Only an event with a byte outside ASCII needs the full check.
        const bool ascii = m_seen < 0x80;
        if (!ascii) {
            bool valid =
                view(m_id).isValidUtf8() && view(m_event).isValidUtf8() && view(m_data.view()).isValidUtf8();
            for (int i = 0; valid && i < m_viewedCount; ++i) {
                valid = view(m_viewed[std::size_t(i)]).isValidUtf8();
            }
            if (!valid) {
                corrupted();
            }
        }
        CallServerSentEvent event{eventText(m_id, ascii), eventText(m_event, ascii), eventData()};
        resetEvent();
        return event;
    }
    std::string_view value;
    switch (line.front()) {
    case ':': // a comment
        break;
    case 'd':
        if (isField(line, "data", value)) {
            takeData(value, inPiece);
        }
        break;
    case 'i':
        if (isField(line, "id", value)) {
            m_id.assign(value);
            m_hasId = true;
        }
        break;
    case 'e':
        if (isField(line, "event", value)) {
            m_event.assign(value);
            m_hasEvent = true;
        }
        break;
    default: // other fields are not ours
        break;
    }
    return std::nullopt;
}

void CallEventStreamParser::takeData(std::string_view value, bool inPiece) {
    if (qsizetype(value.size()) > kMaxDataBytes - m_dataBytes || m_dataLines == kMaxDataLines) {
        tooLarge();
    }
    // A value from a line put together across pieces lives in m_line, which the next line reuses.
    if (!inPiece || m_viewedCount == kViewedDataLines) {
        keepViewedData();
        if (m_dataLines > 0) {
            m_data.push_back('\n');
        }
        m_data.append(value.data(), value.size());
    } else {
        m_viewed[std::size_t(m_viewedCount++)] = value;
    }
    m_dataBytes += qsizetype(value.size());
    ++m_dataLines;
}

void CallEventStreamParser::keepViewedData() {
    const qsizetype kept = m_dataLines - m_viewedCount;
    for (int i = 0; i < m_viewedCount; ++i) {
        if (kept + i > 0) {
            m_data.push_back('\n');
        }
        const std::string_view value = m_viewed[std::size_t(i)];
        m_data.append(value.data(), value.size());
    }
    m_viewedCount = 0;
}

// One allocation of the exact size: the event's own.
QByteArray CallEventStreamParser::eventData() const {
    QByteArray out(m_dataBytes + m_dataLines - 1, Qt::Uninitialized);
    char* to = out.data();
    const std::string_view kept = m_data.view();
    std::memcpy(to, kept.data(), kept.size());
    to += kept.size();
    for (int i = 0; i < m_viewedCount; ++i) {
        if (m_dataLines - m_viewedCount + i > 0) {
            *to++ = '\n';
        }
        const std::string_view value = m_viewed[std::size_t(i)];
        if (!value.empty()) {
            std::memcpy(to, value.data(), value.size());
            to += value.size();
        }
    }
    return out;
}

void CallEventStreamParser::resetEvent() {
    m_id.clear();
    m_event.clear();
    m_data.clear();
    m_viewedCount = 0;
    m_hasId = false;
    m_hasEvent = false;
    m_dataLines = 0;
    m_dataBytes = 0;
    m_seen = 0;
}
