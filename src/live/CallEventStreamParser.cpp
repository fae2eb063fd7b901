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
QString text(std::string_view utf8, bool ascii) {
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

constexpr std::size_t kBlockBytes = 64;

// One bit per byte of a 64-byte block, set where the byte is CR or LF: every line end of the block is
// found in one pass and then taken bit by bit, instead of searching again from each line's start.
// `seen` takes 0x80 when a byte of the block is outside ASCII. `block` must hold 64 readable bytes.
std::uint64_t blockLineEnds(const char* block, unsigned char& seen) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    __m128i high = _mm_setzero_si128();
    std::uint64_t ends = 0;
    for (std::size_t at = 0; at < kBlockBytes; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
        high = _mm_or_si128(high, bytes);
        const auto mask =
            unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
        ends |= std::uint64_t(mask) << at;
    }
    seen = _mm_movemask_epi8(high) != 0 ? 0x80 : 0;
    return ends;
#else
    std::uint64_t ends = 0;
    unsigned char all = 0;
    for (std::size_t at = 0; at < kBlockBytes; ++at) {
        const char c = block[at];
        ends |= std::uint64_t(c == '\n' || c == '\r') << at;
        all |= static_cast<unsigned char>(c);
    }
    seen = all & 0x80;
    return ends;
#endif
}

// The same for the block at `from`, which may end early at `to`: a short block is read from a copy,
// as the bytes after `to` are not ours to read.
std::uint64_t lineEndsFrom(const char* from, const char* to, unsigned char& seen) {
    if (std::size_t(to - from) >= kBlockBytes) {
        return blockLineEnds(from, seen);
    }
    char tail[kBlockBytes] = {};
    std::memcpy(tail, from, std::size_t(to - from));
    return blockLineEnds(tail, seen);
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

std::optional<CallServerSentEvent> CallEventStreamParser::read(QByteArrayView piece, qsizetype* consumed) {
    const char* const begin = piece.data();
    const char* const end = begin + piece.size();
    const char* line = begin; // where the line being read starts
    if (m_skipLF && line != end) {
        m_skipLF = false;
        if (*line == '\n') {
            ++line;
        }
    }
    m_blockSeen = 0;

    for (const char* block = line; block < end; block += kBlockBytes) {
        std::uint64_t ends = lineEndsFrom(block, end, m_blockSeen);
        m_seen |= m_blockSeen;
        for (; ends != 0; ends &= ends - 1) {
            const char* const eol = block + std::countr_zero(ends);
            if (eol < line) { // the LF of a CR LF, taken with its CR
                continue;
            }
            std::string_view content(line, std::size_t(eol - line));
            const bool inPiece = m_line.empty();
            if (!inPiece) {
                appendPending(line, eol);
                content = m_line.view();
            } else if (content.size() > std::size_t(kMaxLineBytes)) {
                tooLarge();
            }
            line = eol + 1;
            if (*eol == '\r') {
                if (line == end) {
                    m_skipLF = true;
                } else if (*line == '\n') {
                    ++line;
                }
            }
            std::optional<CallServerSentEvent> event = takeLine(content, inPiece);
            m_line.clear();
            if (event) {
                if (consumed) {
                    *consumed = line - begin;
                }
                return event;
            }
        }
    }
    if (line != end) {
        appendPending(line, end);
    }
    // The piece is the caller's: what still points into it is copied before it goes.
    m_id.keep();
    m_event.keep();
    if (m_viewedCount > 0) {
        keepViewedData();
    }
    if (consumed) {
        *consumed = piece.size();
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
        return completeEvent();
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
            m_id.set(value, inPiece);
        }
        break;
    case 'e':
        if (isField(line, "event", value)) {
            m_event.set(value, inPiece);
        }
        break;
    default: // other fields are not ours
        break;
    }
    return std::nullopt;
}

std::optional<CallServerSentEvent> CallEventStreamParser::completeEvent() {
    if (!m_id.isSet() || !m_event.isSet() || m_dataLines == 0) {
        resetEvent();
        return std::nullopt;
    }
    // Only an event with a byte outside ASCII needs the full check.
    const bool ascii = m_seen < 0x80;
    if (!ascii) {
        bool valid = view(m_id.value()).isValidUtf8() && view(m_event.value()).isValidUtf8() &&
                     view(m_data.view()).isValidUtf8();
        for (int i = 0; valid && i < m_viewedCount; ++i) {
            valid = view(m_viewed[std::size_t(i)]).isValidUtf8();
        }
        if (!valid) {
            corrupted();
        }
    }
    CallServerSentEvent event{text(m_id.value(), ascii), text(m_event.value(), ascii), eventData()};
    resetEvent();
    return event;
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
    m_id.reset();
    m_event.reset();
    m_data.clear();
    m_viewedCount = 0;
    m_dataLines = 0;
    m_dataBytes = 0;
    m_seen = m_blockSeen;
}
