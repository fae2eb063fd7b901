#include "chat/store/ChatStateText.h"

#include "chat/e2ee/ChatCanonicalJson.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ChatStateText {

namespace {

#if defined(__SSE2__)
// Lanes of `bytes` that JSON must escape: controls, '"' and '\\'.
int escapedLanes(__m128i bytes) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    return _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash)));
}
#endif

bool escapedByte(unsigned char byte) {
    return byte < 0x20 || byte == '"' || byte == '\\';
}

// Copies `units` to `to` as ASCII; false when one is outside ASCII or must be escaped (`to` then
// holds bytes to be thrown away). Sixteen bytes at a time where the processor allows: the state
// writes hundreds of thousands of ids and digests.
bool narrowPlain(const char16_t* units, qsizetype size, char* to) {
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i outsideAscii = _mm_set1_epi16(short(0xFF80));
    for (; size - i >= 8; i += 8) {
        const __m128i wide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(wide, outsideAscii), _mm_setzero_si128())) !=
            0xFFFF) {
            return false;
        }
        const __m128i narrow = _mm_packus_epi16(wide, wide);
        if ((escapedLanes(narrow) & 0xFF) != 0) {
            return false;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i), narrow);
    }
#endif
    for (; i < size; ++i) {
        if (units[i] >= 0x80 || escapedByte(static_cast<unsigned char>(units[i]))) {
            return false;
        }
        to[i] = char(units[i]);
    }
    return true;
}

bool plainUtf8(QByteArrayView utf8) {
    const char* bytes = utf8.data();
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; utf8.size() - i >= 16; i += 16) {
        if (escapedLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i))) != 0) {
            return false;
        }
    }
#endif
    for (; i < utf8.size(); ++i) {
        if (escapedByte(static_cast<unsigned char>(bytes[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

bool isPlainUtf8(QByteArrayView utf8) {
    return plainUtf8(utf8);
}

void appendString(QByteArray& out, const QString& text) {
    const qsizetype start = out.size();
    out.resize(start + text.size() + 2);
    char* to = out.data() + start;
    if (!narrowPlain(reinterpret_cast<const char16_t*>(text.utf16()), text.size(), to + 1)) {
        out.resize(start);
        ChatE2EE::appendJsonString(out, text.toUtf8());
        return;
    }
    to[0] = '"';
    to[text.size() + 1] = '"';
}

void appendUtf8(QByteArray& out, QByteArrayView utf8) {
    if (!plainUtf8(utf8)) {
        ChatE2EE::appendJsonString(out, utf8);
        return;
    }
    const qsizetype start = out.size();
    out.resize(start + utf8.size() + 2);
    char* to = out.data() + start;
    to[0] = '"';
    if (!utf8.isEmpty()) {
        // An empty view may hold no pointer at all, which memcpy must not be given.
        std::memcpy(to + 1, utf8.data(), std::size_t(utf8.size()));
    }
    to[utf8.size() + 1] = '"';
}

} // namespace ChatStateText
