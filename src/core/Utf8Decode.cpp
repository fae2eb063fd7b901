#include "core/Utf8Decode.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wire {

namespace {

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The second byte's range narrows for some leads: no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool secondInRange(unsigned char lead, unsigned char second) {
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return continuation(second);
    }
}

#if defined(__SSE2__)
// How many 16-bit lanes from the first are a lead C2..DF followed by a continuation byte.
int twoBytePairs(__m128i chunk) {
    const __m128i shape = _mm_cmpeq_epi16(_mm_and_si128(chunk, _mm_set1_epi16(int16_t(0xC0E0))),
                                          _mm_set1_epi16(int16_t(0x80C0)));
    // C0 and C1 would be overlong forms.
    const __m128i overlong =
        _mm_cmpeq_epi16(_mm_and_si128(chunk, _mm_set1_epi16(0x001E)), _mm_setzero_si128());
    const auto valid = unsigned(_mm_movemask_epi8(_mm_andnot_si128(overlong, shape)));
    return std::countr_one(valid) / 2;
}
#endif

// The length of the well-formed sequence at `p` that does not start with ASCII, or 0.
int sequenceLength(const unsigned char* p, std::ptrdiff_t left) {
    const unsigned char lead = *p;
    if (lead >= 0xC2 && lead <= 0xDF) {
        return left >= 2 && continuation(p[1]) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return left >= 3 && secondInRange(lead, p[1]) && continuation(p[2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return left >= 4 && secondInRange(lead, p[1]) && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
    }
    return 0;
}

} // namespace

bool isWellFormedUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p != end) {
#if defined(__SSE2__)
        if (end - p >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const auto high = unsigned(_mm_movemask_epi8(chunk));
            if (high == 0) {
                p += 16;
                continue;
            }
            if (*p < 0x80) {
                p += std::countr_zero(high);
                continue;
            }
            if (const int pairs = twoBytePairs(chunk); pairs > 0) {
                p += 2 * pairs;
                continue;
            }
        }
#endif
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int length = sequenceLength(p, end - p);
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

QString decodeUtf8(QByteArrayView bytes) {
    // Qt drops a byte-order mark at the start (and only there).
    const auto byteAt = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.isEmpty() ||
        (bytes.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF)) {
        return QString::fromUtf8(bytes);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    // Never more UTF-16 units than bytes, so every write below stays inside.
    QString out(bytes.size(), Qt::Uninitialized);
    auto* const first = reinterpret_cast<char16_t*>(out.data());
    char16_t* d = first;
    while (p != end) {
        const unsigned char lead = *p;
        const auto left = end - p;
#if defined(__SSE2__)
        // One unit is written per byte read up to here, so 16 units fit while 16 bytes remain.
        if (left >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (lead < 0x80) {
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(chunk, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(chunk, zero));
                const auto high = unsigned(_mm_movemask_epi8(chunk));
                const int ascii = high == 0 ? 16 : std::countr_zero(high);
                p += ascii;
                d += ascii;
                continue;
            }
            // A run of two-byte sequences (Cyrillic, for one), eight at a time: a 16-bit lane holds
            // lead and continuation, and becomes the UTF-16 unit in place.
            const int pairs = twoBytePairs(chunk);
            if (pairs > 0) {
                const __m128i high = _mm_slli_epi16(_mm_and_si128(chunk, _mm_set1_epi16(0x001F)), 6);
                const __m128i low = _mm_and_si128(_mm_srli_epi16(chunk, 8), _mm_set1_epi16(0x003F));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(high, low));
                p += 2 * pairs;
                d += pairs;
                continue;
            }
        }
#endif
        if (lead < 0x80) {
            *d++ = lead;
            ++p;
        } else if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && continuation(p[1])) {
            *d++ = char16_t((lead & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && secondInRange(lead, p[1]) &&
                   continuation(p[2])) {
            *d++ = char16_t((lead & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            p += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && left >= 4 && secondInRange(lead, p[1]) &&
                   continuation(p[2]) && continuation(p[3])) {
            const auto c =
                char32_t((lead & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F));
            *d++ = QChar::highSurrogate(c);
            *d++ = QChar::lowSurrogate(c);
            p += 4;
        } else {
            return QString::fromUtf8(bytes);
        }
    }
    out.truncate(d - first);
    return out;
}

} // namespace wire
