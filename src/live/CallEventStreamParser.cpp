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

constexpr std::size_t kBlockBytes = 64;

// The line feeds and carriage returns among the bytes of a block, one bit per byte.
struct BlockBytes {
    std::uint64_t lfs = 0;
    std::uint64_t crs = 0;

    void mark(std::size_t at, char c) {
        lfs |= std::uint64_t(c == '\n') << at;
        crs |= std::uint64_t(c == '\r') << at;
    }
#if defined(__SSE2__)
    void mark16(std::size_t at, const char* from) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        lfs |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))))) << at;
        crs |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))))) << at;
    }
#endif
};

// The 64 bytes at `from`, or the `left` bytes there when fewer are left in the piece (the bytes after
// them are not ours to read).
inline BlockBytes blockBytes(const char* from, std::size_t left) {
    BlockBytes out;
    std::size_t at = 0;
#if defined(__SSE2__)
    if (left >= kBlockBytes) {
        out.mark16(0, from);
        out.mark16(16, from);
        out.mark16(32, from);
        out.mark16(48, from);
        return out;
    }
    for (; left - at >= 16; at += 16) {
        out.mark16(at, from);
    }
#endif
    for (; at < std::min(left, kBlockBytes); ++at) {
        out.mark(at, from[at]);
    }
    return out;
}

// The line ends of a block, all found in one pass and then taken bit by bit instead of searching again
// from each line's start. A CR LF pair counts once, at its CR, so which kind a line ends with needs
// no test per line, and where the next line starts never waits for a read of the line's own bytes.
struct BlockLineEnds {
    std::uint64_t ends = 0; // every CR, and every LF not right after a CR
    std::uint64_t crLf = 0; // the CRs right before an LF: the next line starts one byte later
};

// `crBefore`: the byte before the block is a CR; `lfAfter`: the byte after it is an LF.
inline BlockLineEnds blockLineEnds(const BlockBytes& bytes, bool crBefore, bool lfAfter) {
    return {bytes.crs | (bytes.lfs & ~((bytes.crs << 1) | std::uint64_t(crBefore))),
            bytes.crs & ((bytes.lfs >> 1) | (std::uint64_t(lfAfter) << 63))};
}

// Where the line starting at `from` ends, or `end`.
const char* lineEnd(const char* from, const char* end) {
    for (const char* block = from; block < end; block += kBlockBytes) {
        const BlockBytes bytes = blockBytes(block, std::size_t(end - block));
        if (const std::uint64_t ends = bytes.lfs | bytes.crs; ends != 0) {
            return block + std::countr_zero(ends);
        }
    }
    return end;
}

// Whether the line ending at `eol` ends with a CR LF pair inside the piece.
bool isCrLf(const char* eol, const char* end) {
    return *eol == '\r' && eol + 1 != end && eol[1] == '\n';
}

// Whether `line`, whose first byte is already known to match, is the field `name`: the name alone, or
// the name, ":" and a value, from which one leading space is removed. The name's length and bytes are
// constants, so this is a few compares rather than a text comparison. A line read inside the piece
// (`InPiece`) is followed by its line end, which may be read as a byte that is neither ":" nor " ".
template <bool InPiece, std::size_t N>
inline bool isField(std::string_view line, const char (&name)[N], std::string_view& value) {
    constexpr std::size_t nameSize = N - 1;
    const char* const text = line.data();
    const std::size_t size = line.size();
    if (size < nameSize || std::memcmp(text + 1, name + 1, nameSize - 1) != 0) {
        return false;
    }
    if ((InPiece || size > nameSize) && text[nameSize] == ':') {
        const std::size_t start =
            nameSize + 1 + std::size_t((InPiece || size > nameSize + 1) && text[nameSize + 1] == ' ');
        value = std::string_view(text + start, size - start);
        return true;
    }
    value = {};
    return size == nameSize;
}

// Writes an event's parts one after another into its buffer, noting on the way whether a byte lies
// outside ASCII, so that only such an event is checked for UTF-8. Values are a few dozen bytes: moved
// in overlapping words rather than through a library call whose set-up costs as much as the copy.
class EventWriter {
public:
    explicit EventWriter(char* to)
        : m_to(to) {}

    void put(std::string_view bytes) {
        const char* const from = bytes.data();
        const std::size_t count = bytes.size();
#if defined(__SSE2__)
        if (count >= 16) {
            for (std::size_t at = 0; at + 16 < count; at += 16) {
                put16(m_to + at, from + at);
            }
            put16(m_to + count - 16, from + count - 16);
            m_to += count;
            return;
        }
#endif
        if (count >= 8) {
            putWords<std::uint64_t>(from, count);
        } else if (count >= 4) {
            putWords<std::uint32_t>(from, count);
        } else if (count != 0) { // an empty value's view may hold no pointer at all
            const char first = from[0];
            const char middle = from[count / 2];
            const char last = from[count - 1];
            m_to[0] = first;
            m_to[count / 2] = middle;
            m_to[count - 1] = last;
            m_seen |= static_cast<unsigned char>(first | middle | last);
        }
        m_to += count;
    }

    void putLineFeed() {
        *m_to++ = '\n';
    }

    [[nodiscard]] bool isAscii() const {
        bool ascii = (m_seen & 0x8080808080808080ULL) == 0;
#if defined(__SSE2__)
        ascii = ascii && _mm_movemask_epi8(m_wideSeen) == 0; // one bit per byte: its top bit
#endif
        return ascii;
    }

private:
    // The first and the last word of `count` bytes, overlapping in the middle.
    template <class Word>
    void putWords(const char* from, std::size_t count) {
        Word first;
        Word last;
        std::memcpy(&first, from, sizeof(Word));
        std::memcpy(&last, from + count - sizeof(Word), sizeof(Word));
        std::memcpy(m_to, &first, sizeof(Word));
        std::memcpy(m_to + count - sizeof(Word), &last, sizeof(Word));
        m_seen |= first | last;
    }

#if defined(__SSE2__)
    void put16(char* to, const char* from) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
        m_wideSeen = _mm_or_si128(m_wideSeen, bytes);
    }

    __m128i m_wideSeen = _mm_setzero_si128(); // every byte moved 16 at a time, OR-ed
#endif
    char* m_to;
    std::uint64_t m_seen = 0; // the other bytes, OR-ed
};

} // namespace

// The field is told by its first byte; comments (":" first) and fields that are not ours say nothing.
// Inlined whatever the compiler's estimate: a call and its saved registers cost as much as the
// work for most lines.
template <bool InPiece>
[[gnu::always_inline]] inline void CallEventStreamParser::takeField(std::string_view line) {
    std::string_view value;
    switch (line.front()) {
    case 'd':
        if (isField<InPiece>(line, "data", value)) {
            takeData(value, InPiece);
        }
        break;
    case 'i':
        if (isField<InPiece>(line, "id", value)) {
            m_id.set(value, InPiece);
        }
        break;
    case 'e':
        if (isField<InPiece>(line, "event", value)) {
            m_event.set(value, InPiece);
        }
        break;
    default:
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
    if (inPiece && m_viewedCount < kViewedDataLines) {
        m_viewed[std::size_t(m_viewedCount++)] = value;
    } else {
        keepData(value);
    }
    m_dataBytes += qsizetype(value.size());
    ++m_dataLines;
}

void CallEventStreamParser::keepData(std::string_view value) {
    keepViewedData();
    if (m_dataLines > 0) {
        m_data.push_back('\n');
    }
    m_data.append(value.data(), value.size());
}

inline void CallEventStreamParser::resetEvent() {
    m_id.reset();
    m_event.reset();
    m_data.clear();
    m_viewedCount = 0;
    m_dataLines = 0;
    m_dataBytes = 0;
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
    if (!m_line.empty() && line != end) {
        line = takeCarriedLine(line, end);
    }
    bool crBefore = false;
    for (const char* block = line; block < end; block += kBlockBytes) {
        const auto left = std::size_t(end - block);
        const BlockBytes bytes = blockBytes(block, left);
        const BlockLineEnds found =
            blockLineEnds(bytes, crBefore, left > kBlockBytes && block[kBlockBytes] == '\n');
        crBefore = (bytes.crs >> 63) != 0;
        for (std::uint64_t ends = found.ends; ends != 0; ends &= ends - 1) {
            const auto at = unsigned(std::countr_zero(ends));
            const char* const eol = block + at;
            const std::size_t length = std::size_t(eol - line);
            if (length > std::size_t(kMaxLineBytes)) {
                tooLarge();
            }
            const char* const next = eol + 1 + ((found.crLf >> at) & 1);
            if (length != 0) {
                takeField<true>(std::string_view(line, length));
                line = next;
                continue;
            }
            line = next;
            if (!isComplete()) {
                resetEvent();
                continue;
            }
            // A CR ending the piece: an LF starting the next one belongs to it.
            m_skipLF = next == end && *eol == '\r';
            if (consumed) {
                *consumed = next - begin;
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

// The line begun in an earlier piece goes on from `from`, the start of a piece: it is taken when it
// ends there, and kept whole otherwise. Returns where the next line starts.
const char* CallEventStreamParser::takeCarriedLine(const char* from, const char* end) {
    const char* const eol = lineEnd(from, end);
    appendPending(from, eol);
    if (eol == end) {
        return end;
    }
    const std::string_view content = m_line.view(); // not empty: the line was carried
    // Emptied but not overwritten before the line is taken: what the line gives is copied.
    m_line.clear();
    takeField<false>(content);
    return eol + 1 + int(isCrLf(eol, end));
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
    // One allocation of the exact size, the event's own: its id, its name, then its data.
    const std::string_view id = m_id.value();
    const std::string_view name = m_event.value();
    const auto nameAt = qsizetype(id.size());
    const auto dataAt = nameAt + qsizetype(name.size());
    CallServerSentEvent event(dataAt + m_dataBytes + m_dataLines - 1, nameAt, dataAt);
    EventWriter writer(event.m_bytes.get());
    writer.put(id);
    writer.put(name);
    // The data lines joined with "\n": those kept, then those still pointed at.
    writer.put(m_data.view());
    for (int i = 0; i < m_viewedCount; ++i) {
        if (i > 0 || m_dataLines > m_viewedCount) {
            writer.putLineFeed();
        }
        writer.put(m_viewed[std::size_t(i)]);
    }
    // Each part on its own: a sequence cut between the id and the name is no character.
    if (!writer.isAscii()) {
        const QByteArrayView written = event.bytes();
        if (!written.first(nameAt).isValidUtf8() || !written.sliced(nameAt, dataAt - nameAt).isValidUtf8() ||
            !written.sliced(dataAt).isValidUtf8()) {
            corrupted();
        }
    }
    resetEvent();
    return event;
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
