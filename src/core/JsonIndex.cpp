#include "core/JsonIndex.h"

#include "core/Json.h"
#include "core/JsonScan.h"
#include "core/Utf8Decode.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wire {

namespace {

[[noreturn]] void indexCorrupted() {
    throw DecodingError(DecodingError::Kind::Corrupted, QStringLiteral("$"));
}

bool endsScalar(char c) {
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A string's value from its text, quotes included, exactly as QJsonDocument reads it: the escaped
// form, which is rare, goes through QJsonDocument itself. Like QJsonDocument, decodeUtf8 (as
// QString::fromUtf8) drops a byte-order mark at the start of a string.
QString stringValue(QByteArrayView text, bool escaped) {
    if (escaped) {
        const QByteArray array = '[' + text.toByteArray() + ']';
        return QJsonDocument::fromJson(array).array().at(0).toString();
    }
    return decodeUtf8(text.sliced(1, text.size() - 2));
}

template <class Word>
Word load(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Keys are short: two overlapping word loads cover 4 to 16 bytes without a call.
bool sameBytes(const char* a, const char* b, qsizetype size) {
    if (size >= 8 && size <= 16) {
        const qsizetype last = size - 8;
        return load<std::uint64_t>(a) == load<std::uint64_t>(b) &&
               load<std::uint64_t>(a + last) == load<std::uint64_t>(b + last);
    }
    if (size >= 4 && size < 8) {
        const qsizetype last = size - 4;
        return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
               load<std::uint32_t>(a + last) == load<std::uint32_t>(b + last);
    }
    // An empty key may come with no pointer at all, which memcmp refuses.
    return size == 0 || std::memcmp(a, b, std::size_t(size)) == 0;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char* skipSpace(const char* p, const char* end) {
    while (p != end && isSpace(*p)) {
        ++p;
    }
    return p;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The end of the string whose opening quote is at `p`, past its closing quote, if it is one Qt's
// parser takes as it stands: well-formed UTF-8, no raw control byte, only JSON's own escapes.
// Otherwise nullptr.
const char* checkedStringEnd(const char* p, const char* end, bool& escaped) {
    bool outsideAscii = false;
    const char* q = p + 1;
    while (true) {
        q = scan::stringStop(q, end, outsideAscii);
        if (q == end || static_cast<unsigned char>(*q) < 0x20) {
            return nullptr;
        }
        if (*q == '"') {
            break;
        }
        escaped = true;
        if (end - q < 2) {
            return nullptr;
        }
        switch (q[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            q += 2;
            break;
        case 'u':
            if (end - q < 6 || !isHexDigit(q[2]) || !isHexDigit(q[3]) || !isHexDigit(q[4]) ||
                !isHexDigit(q[5])) {
                return nullptr;
            }
            q += 6;
            break;
        default: // Qt takes any other escaped byte as itself; left to it
            return nullptr;
        }
    }
    // Escapes are ASCII, so the text between the quotes is checked whole.
    if (outsideAscii && !isWellFormedUtf8(QByteArrayView(p + 1, q))) {
        return nullptr;
    }
    return q + 1;
}

// The end of the literal or number at `p` if Qt's parser surely takes it, else nullptr. Numbers with
// an exponent or of many digits may overflow or underflow a double, which Qt refuses: left to it.
const char* checkedScalarEnd(const char* p, const char* end) {
    const auto literal = [&](QByteArrayView word) {
        return end - p >= word.size() && std::memcmp(p, word.data(), std::size_t(word.size())) == 0
                   ? p + word.size()
                   : nullptr;
    };
    switch (*p) {
    case 't':
        return literal("true");
    case 'f':
        return literal("false");
    case 'n':
        return literal("null");
    default:
        break;
    }
    constexpr qsizetype kLongestNumber = 24;
    const char* q = p;
    if (*q == '-') {
        ++q;
    }
    if (q == end || !isDigit(*q)) {
        return nullptr;
    }
    if (*q == '0') {
        ++q;
    } else {
        while (q != end && isDigit(*q)) {
            ++q;
        }
    }
    if (q != end && *q == '.') {
        const char* const digits = ++q;
        while (q != end && isDigit(*q)) {
            ++q;
        }
        if (q == digits) {
            return nullptr;
        }
    }
    if (q == end || *q == 'e' || *q == 'E' || isDigit(*q) || q - p > kLongestNumber) {
        return nullptr;
    }
    return q;
}

} // namespace

JsonIndex::JsonIndex(QByteArray bytes)
    : m_bytes(std::move(bytes)) {
    if (m_bytes.size() > std::numeric_limits<std::int32_t>::max()) {
        indexCorrupted();
    }
    // About one token per 12 bytes of a usual answer: one allocation, rarely a second.
    m_tokens.reserve(std::size_t(m_bytes.size() / 12 + 1));
    if (buildChecked()) {
        return;
    }
    // What the checking pass cannot vouch for, Qt's parser decides.
    m_tokens.clear();
    QJsonParseError error{};
    if (!QJsonDocument::fromJson(m_bytes, &error).isObject()) {
        if (error.error != QJsonParseError::NoError) {
            indexCorrupted();
        }
        // Rare: wire::parse gives the fault of a root that is no object, a raw control byte first.
        (void)parse(m_bytes);
        throw DecodingError(DecodingError::Kind::TypeMismatch, QStringLiteral("$"));
    }
    // The raw control bytes Qt's parser lets through are refused while indexing, in the same pass.
    build();
}

// Indexes and checks in the same pass, for the usual answer: an object at the root, strings Qt's
// parser takes as they stand, plain numbers, nesting far from Qt's limit, nothing after the root but
// white space. False, with the tokens left half made, when the text is anything else, whether or
// not it is JSON.
bool JsonIndex::buildChecked() {
    constexpr std::size_t kDeepestChecked = 512; // Qt's parser refuses nesting past 1024
    const char* const begin = m_bytes.constData();
    const char* const end = begin + m_bytes.size();
    const char* p = skipSpace(begin, end);
    if (p == end || *p != '{') {
        return false;
    }
    // What may come next, white space aside.
    enum class Next { Value, ValueOrEnd, Key, KeyOrEnd, Colon, CommaOrEnd };
    Next next = Next::KeyOrEnd;
    std::vector<std::int32_t> open{0};
    bool inObject = true;
    m_tokens.push_back(Token{std::int32_t(p - begin), 1, 1, false});
    ++p;
    while (true) {
        p = skipSpace(p, end);
        if (p == end) {
            return false;
        }
        const char c = *p;
        const bool ends = c == (inObject ? '}' : ']');
        if (next == Next::Colon) {
            if (c != ':') {
                return false;
            }
            ++p;
            next = Next::Value;
        } else if (next == Next::CommaOrEnd && c == ',') {
            ++p;
            next = inObject ? Next::Key : Next::Value;
        } else if (ends && (next == Next::CommaOrEnd || next == Next::KeyOrEnd || next == Next::ValueOrEnd)) {
            m_tokens[std::size_t(open.back())].next = std::int32_t(m_tokens.size());
            open.pop_back();
            ++p;
            if (open.empty()) {
                return skipSpace(p, end) == end;
            }
            inObject = begin[m_tokens[std::size_t(open.back())].offset] == '{';
            next = Next::CommaOrEnd;
        } else if (next == Next::CommaOrEnd) {
            return false;
        } else if (c == '"') {
            bool escaped = false;
            const char* const q = checkedStringEnd(p, end, escaped);
            if (q == nullptr) {
                return false;
            }
            m_tokens.push_back(Token{std::int32_t(p - begin), std::int32_t(q - p),
                                     std::int32_t(m_tokens.size() + 1), escaped});
            p = q;
            next = next == Next::Key || next == Next::KeyOrEnd ? Next::Colon : Next::CommaOrEnd;
        } else if (next == Next::Key || next == Next::KeyOrEnd) {
            return false;
        } else if (c == '{' || c == '[') {
            if (open.size() == kDeepestChecked) {
                return false;
            }
            open.push_back(std::int32_t(m_tokens.size()));
            m_tokens.push_back(Token{std::int32_t(p - begin), 1, std::int32_t(m_tokens.size() + 1), false});
            ++p;
            inObject = c == '{';
            next = inObject ? Next::KeyOrEnd : Next::ValueOrEnd;
        } else {
            const char* const q = checkedScalarEnd(p, end);
            if (q == nullptr) {
                return false;
            }
            m_tokens.push_back(Token{std::int32_t(p - begin), std::int32_t(q - p),
                                     std::int32_t(m_tokens.size() + 1), false});
            p = q;
            next = Next::CommaOrEnd;
        }
    }
}

// Trusts what Qt's parser accepted, yet never reads outside the bytes.
void JsonIndex::build() {
    const char* const begin = m_bytes.constData();
    const char* const end = begin + m_bytes.size();
    const char* p = begin;
    if (m_bytes.startsWith("\xEF\xBB\xBF")) {
        p += 3;
    }
    std::vector<qsizetype> open;
    // Every position fits: the text is under 2 GiB.
    const auto token = [&](const char* at, qsizetype size, bool escaped) {
        return Token{std::int32_t(at - begin), std::int32_t(size), std::int32_t(m_tokens.size() + 1),
                     escaped};
    };
    while (p < end) {
        switch (*p) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case ',':
        case ':':
            ++p;
            break;
        case '{':
        case '[':
            open.push_back(qsizetype(m_tokens.size()));
            m_tokens.push_back(token(p, 1, false));
            ++p;
            break;
        case '}':
        case ']':
            if (open.empty()) {
                indexCorrupted();
            }
            m_tokens[std::size_t(open.back())].next = std::int32_t(m_tokens.size());
            open.pop_back();
            ++p;
            if (open.empty()) {
                return;
            }
            break;
        case '"': {
            bool escaped = false;
            const char* q = p + 1;
            while (true) {
                q = scan::stringStop(q, end);
                if (q == end) {
                    indexCorrupted();
                }
                if (*q == '"') {
                    break;
                }
                // A raw control byte, even right after a backslash, is not JSON.
                if (*q != '\\' || end - q < 2 || static_cast<unsigned char>(q[1]) < 0x20) {
                    indexCorrupted();
                }
                escaped = true;
                q += 2;
            }
            m_tokens.push_back(token(p, q + 1 - p, escaped));
            p = q + 1;
            break;
        }
        default: {
            const char* q = p;
            while (q < end && !endsScalar(*q)) {
                ++q;
            }
            m_tokens.push_back(token(p, q - p, false));
            p = q;
            break;
        }
        }
    }
    indexCorrupted();
}

IndexedObjectReader::IndexedObjectReader(const JsonIndex& index)
    : IndexedObjectReader(index, 0, nullptr, {}, -1) {}

IndexedObjectReader::IndexedObjectReader(const JsonIndex& index, qsizetype token,
                                         const IndexedObjectReader* parent, QLatin1StringView key,
                                         qsizetype position)
    : m_index(&index)
    , m_token(token)
    , m_parent(parent)
    , m_key(key)
    , m_position(position) {}

QString IndexedObjectReader::path() const {
    return memberPath(m_parent ? m_parent->path() : QStringLiteral("$"), m_key, m_position);
}

void IndexedObjectReader::fail(DecodingError::Kind kind, QLatin1StringView key, qsizetype index) const {
    throw DecodingError(kind, memberPath(path(), key, index));
}

// The keys asked for are ASCII. An escape only ever makes a key's text longer than its value, so a
// key of the same length matches byte for byte or not at all.
bool IndexedObjectReader::keyMatches(const char* text, qsizetype size, bool escaped,
                                     QLatin1StringView key) const {
    if (size != key.size()) {
        return escaped && size > key.size() && stringValue(QByteArrayView(text - 1, size + 2), true) == key;
    }
    return sameBytes(text, key.data(), size);
}

void IndexedObjectReader::listMembers() const {
    const qsizetype end = m_index->token(m_token).next;
    int count = 0;
    for (qsizetype member = m_token + 1; member < end;) {
        if (count == kListedMembers) {
            m_memberCount = kTooMany;
            return;
        }
        const JsonIndex::Token& name = m_index->token(member);
        m_members[std::size_t(count++)] =
            Member{m_index->text(member).data() + 1, name.size - 2, member + 1, name.escaped};
        member = m_index->token(member + 1).next;
    }
    m_memberCount = count;
}

qsizetype IndexedObjectReader::find(QLatin1StringView key) const {
    if (m_memberCount == kNotListed) {
        listMembers();
    }
    if (m_memberCount != kTooMany) {
        // From the last: a repeated key keeps its last value.
        for (int i = m_memberCount - 1; i >= 0; --i) {
            const Member& m = m_members[std::size_t(i)];
            // Most members differ in length, which is tested here without a call.
            if ((m.size == key.size() || m.escaped) && keyMatches(m.key, m.size, m.escaped, key)) {
                return m.value;
            }
        }
        return -1;
    }
    qsizetype found = -1;
    const qsizetype end = m_index->token(m_token).next;
    for (qsizetype member = m_token + 1; member < end;) {
        const JsonIndex::Token& name = m_index->token(member);
        if (keyMatches(m_index->text(member).data() + 1, name.size - 2, name.escaped, key)) {
            found = member + 1;
        }
        member = m_index->token(member + 1).next;
    }
    return found;
}

bool IndexedObjectReader::isNull(qsizetype value) const {
    return m_index->lead(value) == 'n';
}

qsizetype IndexedObjectReader::required(QLatin1StringView key) const {
    const qsizetype value = find(key);
    if (value < 0 || isNull(value)) {
        fail(DecodingError::Kind::Missing, key);
    }
    return value;
}

bool IndexedObjectReader::has(QLatin1StringView key) const {
    const qsizetype value = find(key);
    return value >= 0 && !isNull(value);
}

qsizetype IndexedObjectReader::stringToken(QLatin1StringView key) const {
    const qsizetype value = required(key);
    if (m_index->lead(value) != '"') {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return value;
}

qsizetype IndexedObjectReader::arrayToken(QLatin1StringView key) const {
    const qsizetype value = required(key);
    if (m_index->lead(value) != '[') {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return value;
}

qsizetype IndexedObjectReader::elementCount(qsizetype array) const {
    qsizetype count = 0;
    const qsizetype end = m_index->token(array).next;
    for (qsizetype element = array + 1; element < end; element = m_index->token(element).next) {
        ++count;
    }
    return count;
}

QString IndexedObjectReader::stringAt(qsizetype value) const {
    return stringValue(m_index->text(value), m_index->token(value).escaped);
}

bool IndexedObjectReader::verbatim(qsizetype value) const {
    return !m_index->token(value).escaped && !m_index->text(value).sliced(1).startsWith("\xEF\xBB\xBF");
}

bool IndexedObjectReader::stringEquals(qsizetype value, QLatin1StringView text) const {
    if (!verbatim(value)) {
        return stringAt(value) == text;
    }
    const QByteArrayView raw = m_index->text(value);
    return raw.size() - 2 == text.size() && sameBytes(raw.data() + 1, text.data(), text.size());
}

QString IndexedObjectReader::string(QLatin1StringView key) const {
    return stringAt(stringToken(key));
}

qsizetype IndexedObjectReader::optionalStringToken(QLatin1StringView key) const {
    const qsizetype value = find(key);
    if (value < 0 || isNull(value)) {
        return -1;
    }
    if (m_index->lead(value) != '"') {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return value;
}

std::optional<QString> IndexedObjectReader::optionalString(QLatin1StringView key) const {
    const qsizetype value = optionalStringToken(key);
    if (value < 0) {
        return std::nullopt;
    }
    return stringAt(value);
}

qsizetype IndexedObjectReader::shortAscii(qsizetype value, char16_t (&out)[kShortText]) const {
    const QByteArrayView raw = m_index->text(value);
    const qsizetype size = raw.size() - 2;
    if (size > kShortText || !verbatim(value)) {
        return -1;
    }
    const char* const text = raw.data() + 1;
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; size - i >= 16; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (_mm_movemask_epi8(chunk) != 0) {
            return -1;
        }
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(chunk, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(chunk, zero));
    }
#endif
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            return -1;
        }
        out[i] = c;
    }
    return size;
}

bool IndexedObjectReader::boolean(QLatin1StringView key) const {
    const qsizetype value = required(key);
    switch (m_index->lead(value)) {
    case 't':
        return true;
    case 'f':
        return false;
    default:
        fail(DecodingError::Kind::TypeMismatch, key);
    }
}

QUuid IndexedObjectReader::uuid(QLatin1StringView key, UuidCase rule) const {
    const qsizetype value = stringToken(key);
    const QByteArrayView raw = m_index->text(value);
    // Verbatim, the text is the value's UTF-8, which parses as its characters would.
    const auto parsed =
        verbatim(value) ? parseUuid(raw.sliced(1, raw.size() - 2), rule) : parseUuid(stringAt(value), rule);
    if (!parsed) {
        fail(DecodingError::Kind::Corrupted, key);
    }
    return *parsed;
}

IndexedObjectReader IndexedObjectReader::object(QLatin1StringView key) const {
    const qsizetype value = required(key);
    if (m_index->lead(value) != '{') {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return IndexedObjectReader(*m_index, value, this, key, -1);
}

std::optional<IndexedObjectReader> IndexedObjectReader::optionalObject(QLatin1StringView key) const {
    if (!has(key)) {
        return std::nullopt;
    }
    return object(key);
}

} // namespace wire
