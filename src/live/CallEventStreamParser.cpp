#include "live/CallEventStreamParser.h"

#include "core/Errors.h"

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

constexpr std::size_t kBlockBytes = 64;

// The line ends of a 64-byte block, one bit per byte, all found in one pass and then taken bit by bit
// instead of searching again from each line's start. A CR LF pair counts once, at its CR, so which
// kind a line ended with needs no test per line.
struct BlockLineEnds {
    std::uint64_t ends = 0; // every CR, and every LF not right after a CR
    std::uint64_t crlf = 0; // the CRs right before an LF: the next line starts one byte later
    bool crLast = false;    // the block's last byte is a CR
    bool high = false;      // a byte of the block is outside ASCII
};

// `block` must hold 64 readable bytes; `crBefore` says the byte before it is a CR, `lfAfter` that the
// byte after it is an LF.
BlockLineEnds blockLineEnds(const char* block, bool crBefore, bool lfAfter) {
    std::uint64_t lfs = 0;
    std::uint64_t crs = 0;
    BlockLineEnds out;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    __m128i all = _mm_setzero_si128();
    for (std::size_t at = 0; at < kBlockBytes; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
        all = _mm_or_si128(all, bytes);
        lfs |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)))) << at;
        crs |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)))) << at;
    }
    out.high = _mm_movemask_epi8(all) != 0;
#else
    unsigned char all = 0;
    for (std::size_t at = 0; at < kBlockBytes; ++at) {
        const char c = block[at];
        lfs |= std::uint64_t(c == '\n') << at;
        crs |= std::uint64_t(c == '\r') << at;
        all |= static_cast<unsigned char>(c);
    }
    out.high = all >= 0x80;
#endif
    out.ends = crs | (lfs & ~((crs << 1) | std::uint64_t(crBefore)));
    out.crlf = crs & ((lfs >> 1) | (std::uint64_t(lfAfter) << 63));
    out.crLast = (crs >> 63) != 0;
    return out;
}

// The same for the block at `from` of a piece ending at `to`: a block cut short by the end is read
// from a copy, as the bytes after `to` are not ours to read.
BlockLineEnds lineEndsFrom(const char* from, const char* to, bool crBefore) {
    if (std::size_t(to - from) > kBlockBytes) {
        return blockLineEnds(from, crBefore, from[kBlockBytes] == '\n');
    }
    if (std::size_t(to - from) == kBlockBytes) {
        return blockLineEnds(from, crBefore, false);
    }
    char tail[kBlockBytes] = {};
    std::memcpy(tail, from, std::size_t(to - from));
    return blockLineEnds(tail, crBefore, false);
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

// Copies `count` bytes. Data values are a few dozen bytes each: moved 16 at a time here, the last 16
// overlapping, rather than through a library call whose set-up costs as much as the copy.
void copyBytes(char* to, const char* from, std::size_t count) {
#if defined(__SSE2__)
    if (count >= 16) {
        for (std::size_t at = 0; at + 16 < count; at += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16)));
        return;
    }
#endif
    if (count != 0) { // an empty value's view may hold no pointer at all, which memcpy refuses
        std::memcpy(to, from, count);
    }
}

} // namespace

inline void CallEventStreamParser::takeField(std::string_view line, bool inPiece) {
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
}

inline bool CallEventStreamParser::isComplete() const {
    return m_id.isSet() && m_event.isSet() && m_dataLines > 0;
}

inline void CallEventStreamParser::takeData(std::string_view value, bool inPiece) {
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
    bool carried = !m_line.empty(); // the first line end here ends a line begun in an earlier piece
    bool crBefore = false;
    for (const char* block = line; block < end; block += kBlockBytes) {
        const BlockLineEnds found = lineEndsFrom(block, end, crBefore);
        crBefore = found.crLast;
        m_blockSeen = found.high ? 0x80 : 0;
        m_seen |= m_blockSeen;
        for (std::uint64_t ends = found.ends; ends != 0; ends &= ends - 1) {
            const int at = std::countr_zero(ends);
            const char* const eol = block + at;
            std::string_view content(line, std::size_t(eol - line));
            const bool inPiece = !carried;
            if (carried) {
                appendPending(line, eol);
                content = m_line.view();
                // Emptied but not overwritten before the line is taken: what the line gives is copied.
                m_line.clear();
                carried = false;
            } else if (content.size() > std::size_t(kMaxLineBytes)) {
                tooLarge();
            }
            line = eol + 1 + ((found.crlf >> at) & 1);
            if (!content.empty()) {
                takeField(content, inPiece);
                continue;
            }
            if (!isComplete()) {
                resetEvent();
                continue;
            }
            // A CR ending the piece: an LF starting the next one belongs to it.
            m_skipLF = line == end && *eol == '\r';
            if (consumed) {
                *consumed = line - begin;
            }
            return takeEvent();
        }
    }
    if (line != end) {
        appendPending(line, end);
    }
    if (begin != end) { // a CR ending the piece: as above
        m_skipLF = end[-1] == '\r';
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

CallServerSentEvent CallEventStreamParser::takeEvent() {
    // Only an event with a byte outside ASCII needs the full check.
    if (m_seen >= 0x80) {
        bool valid = view(m_id.value()).isValidUtf8() && view(m_event.value()).isValidUtf8() &&
                     view(m_data.view()).isValidUtf8();
        for (int i = 0; valid && i < m_viewedCount; ++i) {
            valid = view(m_viewed[std::size_t(i)]).isValidUtf8();
        }
        if (!valid) {
            corrupted();
        }
    }
    // One allocation of the exact size, the event's own: its id, its name, then its data.
    const std::string_view id = m_id.value();
    const std::string_view name = m_event.value();
    QByteArray bytes(qsizetype(id.size() + name.size()) + m_dataBytes + m_dataLines - 1, Qt::Uninitialized);
    char* const to = bytes.data();
    copyBytes(to, id.data(), id.size());
    copyBytes(to + id.size(), name.data(), name.size());
    writeData(to + id.size() + name.size());
    resetEvent();
    return CallServerSentEvent(std::move(bytes), qsizetype(id.size()), qsizetype(id.size() + name.size()));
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

// The data lines joined with "\n": those kept, then those still pointed at.
void CallEventStreamParser::writeData(char* to) const {
    const std::string_view kept = m_data.view();
    copyBytes(to, kept.data(), kept.size());
    to += kept.size();
    for (int i = 0; i < m_viewedCount; ++i) {
        if (m_dataLines - m_viewedCount + i > 0) {
            *to++ = '\n';
        }
        const std::string_view value = m_viewed[std::size_t(i)];
        copyBytes(to, value.data(), value.size());
        to += value.size();
    }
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
