#pragma once

#include <QLatin1StringView>
#include <QString>

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wire::scan {

// The first '"', '\\' or control byte (below 0x20) in [from, to), or `to`: what ends a run of plain
// string text. `outsideAscii` becomes true when a byte from 0x80 up lies before that stop. Strings
// make up most of an answer, so they are crossed 16 bytes at a time where the processor allows.
inline const char* stringStop(const char* from, const char* to, bool& outsideAscii) {
    const char* p = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    unsigned high = 0;
    for (; to - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        const __m128i stop = _mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        const auto chunkHigh = unsigned(_mm_movemask_epi8(bytes));
        if (const int mask = _mm_movemask_epi8(stop); mask != 0) {
            const int at = std::countr_zero(unsigned(mask));
            // Only the bytes before the stop count.
            outsideAscii = outsideAscii || (high | (chunkHigh & ((1u << at) - 1))) != 0;
            return p + at;
        }
        high |= chunkHigh;
    }
    outsideAscii = outsideAscii || high != 0;
#endif
    for (; p != to; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) {
            return p;
        }
        outsideAscii = outsideAscii || c >= 0x80;
    }
    return to;
}

inline const char* stringStop(const char* from, const char* to) {
    bool outsideAscii = false;
    return stringStop(from, to, outsideAscii);
}

} // namespace wire::scan

namespace wire {

// Where a member below `parent` stands, as both readers' errors name it: `parent.key[index]`, the key
// and the index each only when given.
inline QString memberPath(QString parent, QLatin1StringView key, qsizetype index) {
    if (!key.isEmpty()) {
        parent += u'.' + QString(key);
    }
    if (index >= 0) {
        parent += u'[' + QString::number(index) + u']';
    }
    return parent;
}

} // namespace wire
