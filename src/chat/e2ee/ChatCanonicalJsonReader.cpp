/*
 * Parses bytes into a JsonValue tree and then gives typed, path-aware access to its objects.
 * `parseStrictJson` runs a recursive-descent Parser whose methods share one read position and
 * throw at the first violation, so no partial tree is returned. JsonObjectReader works on the
 * finished tree: its getters look a key up, check the type and throw an error that carries the
 * path of the field. Readers only point into the tree, which therefore has to outlive them and any
 * nested readers or array references taken from them.
 */
#include "chat/e2ee/ChatCanonicalJson.h"

// The strict reader and the typed object reader; the writer is ChatCanonicalJson.cpp.

#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"
#include "core/Json.h"

#include <QSet>

#include <algorithm>
#include <limits>
#include <optional>

namespace ChatE2EE {

namespace {

// Our documents nest three levels deep; the bound keeps hostile input off the stack.
constexpr int kMaximumDepth = 32;

// Exponents saturate here. Far beyond any input length, so a saturated exponent still decides
// "too large" or "not whole" exactly as the written one would, without unbounded arithmetic.
constexpr qint64 kExponentSaturation = qint64(1) << 60;

// Digits of 18446744073709551615, the largest unsigned 64-bit value.
constexpr qint64 kMaximumIntegerDigits = 20;

// Syntax errors report the root path at whatever depth they occur; only the typed reader below
// names individual fields.
[[noreturn]] void corrupted() {
    throw DecodingError(DecodingError::Kind::Corrupted, QStringLiteral("$"));
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Keeps a raw pointer into the caller's bytes, so these must stay alive while it parses. The
// position only moves forward, so an instance parses one document.
class Parser {
public:
    Parser(QByteArrayView bytes, JsonParseOptions options)
        : m_data(reinterpret_cast<const unsigned char*>(bytes.data()))
        , m_size(bytes.size())
        , m_options(options) {}

    JsonValue document() {
        skipWhitespace();
        JsonValue result = value(0);
        skipWhitespace();
        // Without this check, input such as `{} x` would be accepted on the strength of its first
        // value.
        if (m_pos != m_size) {
            corrupted();
        }
        return result;
    }

private:
    [[nodiscard]] bool atEnd() const { return m_pos >= m_size; }
    // Does no bounds check; callers test `atEnd` first.
    [[nodiscard]] unsigned char peek() const { return m_data[m_pos]; }

    // Turns input that stops too early into an ordinary corruption error instead of a read past
    // the end.
    unsigned char next() {
        if (atEnd()) {
            corrupted();
        }
        return m_data[m_pos++];
    }

    void expect(unsigned char c) {
        if (next() != c) {
            corrupted();
        }
    }

    void skipWhitespace() {
        while (!atEnd()) {
            const unsigned char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++m_pos;
        }
    }

    // Starts at the first letter, which `value` has only peeked at. It does not look past the
    // word: in `truex` the `x` is left for the caller, which accepts only whitespace, a separator,
    // a closing bracket or the end there.
    void literal(const char* word) {
        for (const char* p = word; *p; ++p) {
            expect(static_cast<unsigned char>(*p));
        }
    }

    // Chooses the reader by the first byte without consuming it, so each branch starts on that
    // byte. The caller must have skipped whitespace. `depth` counts the containers already open:
    // for `[[1]]` the outer array runs at depth 1 and the inner one at depth 2.
    JsonValue value(int depth) {
        if (atEnd()) {
            corrupted();
        }
        switch (peek()) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return JsonValue::string(string());
        case 't':
            literal("true");
            return JsonValue::boolean(true);
        case 'f':
            literal("false");
            return JsonValue::boolean(false);
        case 'n':
            literal("null");
            return JsonValue::null();
        default:
            // Any other byte, such as a stray `]` or a letter, also lands here and is refused
            // because it is neither a minus sign nor a digit.
            return number();
        }
    }

    JsonValue object(int depth) {
        // Tested before anything inside is read, so 32 nested containers pass and the 33rd throws
        // before the recursion goes deeper.
        if (depth > kMaximumDepth) {
            corrupted();
        }
        ++m_pos;
        std::vector<JsonMember> members;
        QSet<QString> keys;
        skipWhitespace();
        if (!atEnd() && peek() == '}') {
            ++m_pos;
            return JsonValue::object(std::move(members));
        }
        for (;;) {
            skipWhitespace();
            // This is also reached after a comma, which is how a trailing comma as in `{"a":1,}`
            // is refused.
            if (atEnd() || peek() != '"') {
                corrupted();
            }
            QString key = string();
            const bool repeated = keys.contains(key);
            if (repeated && !m_options.firstOfRepeatedKeys) {
                corrupted();
            }
            // The set takes its own copy here, before the key is moved into the member below.
            keys.insert(key);
            skipWhitespace();
            expect(':');
            skipWhitespace();
            // A repeated key's value is still read, so it must be well-formed, then dropped.
            JsonValue item = value(depth);
            if (!repeated) {
                members.push_back(JsonMember{std::move(key), std::move(item)});
            }
            skipWhitespace();
            const unsigned char c = next();
            if (c == '}') {
                return JsonValue::object(std::move(members));
            }
            if (c != ',') {
                corrupted();
            }
        }
    }

    JsonValue array(int depth) {
        if (depth > kMaximumDepth) {
            corrupted();
        }
        ++m_pos;
        std::vector<JsonValue> items;
        skipWhitespace();
        if (!atEnd() && peek() == ']') {
            ++m_pos;
            return JsonValue::array(std::move(items));
        }
        for (;;) {
            skipWhitespace();
            // After a trailing comma `value` meets the `]` and throws, so `[1,]` is refused
            // without a check of its own.
            items.push_back(value(depth));
            skipWhitespace();
            const unsigned char c = next();
            if (c == ']') {
                return JsonValue::array(std::move(items));
            }
            if (c != ',') {
                corrupted();
            }
        }
    }

    // Length of the well-formed UTF-8 sequence at the position (RFC 3629: no overlong forms, no
    // surrogates, nothing above U+10FFFF); anything else is corrupt.
    qsizetype utf8SequenceLength() const {
        const unsigned char lead = m_data[m_pos];
        qsizetype length = 0;
        // Range allowed for the second byte, narrowed for four lead bytes. After E0 a byte below
        // A0 would be an overlong form, and after F0 one below 90; after ED a byte above 9F would
        // encode a surrogate, and after F4 one above 8F would exceed U+10FFFF. Later bytes use the
        // full 80 to BF range.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3;
            high = 0x9F;
        } else if (lead == 0xF0) {
            length = 4;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4;
            high = 0x8F;
        } else {
            corrupted();
        }
        // Must come before the continuation bytes are read, since a sequence may be cut off by the
        // end of the input.
        if (m_size - m_pos < length) {
            corrupted();
        }
        const unsigned char second = m_data[m_pos + 1];
        if (second < low || second > high) {
            corrupted();
        }
        for (qsizetype i = 2; i < length; ++i) {
            const unsigned char c = m_data[m_pos + i];
            if (c < 0x80 || c > 0xBF) {
                corrupted();
            }
        }
        return length;
    }

    // Exactly four digits are consumed, so the result fits one UTF-16 unit.
    char16_t hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(next());
            if (digit < 0) {
                corrupted();
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return static_cast<char16_t>(value);
    }

    // After the backslash.
    void escape(QString& out) {
        switch (next()) {
        case '"':
            out.append(u'"');
            return;
        case '\\':
            out.append(u'\\');
            return;
        case '/':
            out.append(u'/');
            return;
        case 'b':
            out.append(u'\b');
            return;
        case 'f':
            out.append(u'\f');
            return;
        case 'n':
            out.append(u'\n');
            return;
        case 'r':
            out.append(u'\r');
            return;
        case 't':
            out.append(u'\t');
            return;
        case 'u':
            break;
        default:
            corrupted();
        }
        const char16_t unit = hex4();
        // A low surrogate is valid only as the second half of a pair, and that half is consumed
        // below, so one seen here stands alone.
        if (QChar::isLowSurrogate(unit)) {
            corrupted();
        }
        if (QChar::isHighSurrogate(unit)) {
            expect('\\');
            expect('u');
            const char16_t low = hex4();
            if (!QChar::isLowSurrogate(low)) {
                corrupted();
            }
            out.append(QChar(unit));
            out.append(QChar(low));
            return;
        }
        out.append(QChar(unit));
    }

    // The run was validated while it was scanned. Decoded here by hand: QString::fromUtf8 drops a
    // byte-order mark at the start of its input, and every character of a text must stay itself.
    static void appendUtf8(QString& out, const unsigned char* run, qsizetype size) {
        qsizetype i = 0;
        while (i < size) {
            const unsigned char lead = run[i];
            if (lead < 0x80) {
                out.append(QChar(char16_t(lead)));
                ++i;
                continue;
            }
            // The validated lead byte alone gives the length. The mask then keeps its payload
            // bits: 1F, 0F or 07 for lengths 2, 3 and 4. For E2 82 AC the value grows from 2 to 82
            // to 20AC, the euro sign.
            const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            char32_t scalar = lead & (0x7F >> length);
            for (qsizetype k = 1; k < length; ++k) {
                scalar = (scalar << 6) | (run[i + k] & 0x3F);
            }
            // QString holds UTF-16, so a character beyond U+FFFF has to be stored as a surrogate
            // pair.
            if (scalar > 0xFFFF) {
                out.append(QChar(QChar::highSurrogate(scalar)));
                out.append(QChar(QChar::lowSurrogate(scalar)));
            } else {
                out.append(QChar(char16_t(scalar)));
            }
            i += length;
        }
    }

    // Expects the position on the opening quote and leaves it after the closing one. Alternates
    // between plain runs and single escapes until that quote is found.
    QString string() {
        ++m_pos;
        QString out;
        for (;;) {
            // Take the longest run without quote, backslash or control byte in one conversion.
            const qsizetype runStart = m_pos;
            while (!atEnd()) {
                const unsigned char c = peek();
                if (c == '"' || c == '\\' || c < 0x20) {
                    break;
                }
                // Steps over whole sequences, so a run cannot end in the middle of a character and
                // `appendUtf8` can decode without bounds checks.
                m_pos += c < 0x80 ? 1 : utf8SequenceLength();
            }
            appendUtf8(out, m_data + runStart, m_pos - runStart);
            const unsigned char c = next();
            if (c == '"') {
                return out;
            }
            // What remains here is a raw control character, which JSON permits in a string only as
            // an escape. An unterminated string has already thrown in `next`.
            if (c != '\\') {
                corrupted();
            }
            escape(out);
        }
    }

    // Checks the grammar first, noting where the digits lie, and only then decides between an
    // integer and a kept literal. Negative numbers stay literals, including `-0`.
    JsonValue number() {
        const qsizetype start = m_pos;
        bool negative = false;
        if (!atEnd() && peek() == '-') {
            negative = true;
            ++m_pos;
        }
        const qsizetype integerStart = m_pos;
        const unsigned char first = next();
        // After a leading zero no further digits are taken, so `01` stops after the `0` and the
        // caller refuses the leftover `1`.
        if (first != '0') {
            if (!isDigit(first)) {
                corrupted();
            }
            while (!atEnd() && isDigit(peek())) {
                ++m_pos;
            }
        }
        const qsizetype integerEnd = m_pos;
        // Start and end coincide when there is no fraction, so `integralValue` sees zero fraction
        // digits.
        qsizetype fractionStart = m_pos;
        qsizetype fractionEnd = m_pos;
        bool hasFraction = false;
        if (!atEnd() && peek() == '.') {
            hasFraction = true;
            ++m_pos;
            fractionStart = m_pos;
            requireDigits();
            fractionEnd = m_pos;
        }
        bool hasExponent = false;
        qint64 exponent = 0;
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            hasExponent = true;
            ++m_pos;
            bool exponentNegative = false;
            if (!atEnd() && (peek() == '+' || peek() == '-')) {
                exponentNegative = peek() == '-';
                ++m_pos;
            }
            const qsizetype exponentStart = m_pos;
            requireDigits();
            for (qsizetype i = exponentStart; i < m_pos; ++i) {
                // Once the limit is reached it stays there for the remaining digits, and negating
                // it below cannot overflow.
                exponent = exponent >= kExponentSaturation / 10 ? kExponentSaturation
                                                                : exponent * 10 + (m_data[i] - '0');
            }
            if (exponentNegative) {
                exponent = -exponent;
            }
        }
        std::optional<std::uint64_t> whole;
        if (!negative && !hasFraction && !hasExponent) {
            whole = integerValue(integerStart, integerEnd);
        } else if (!negative && m_options.integralNumbersAsIntegers) {
            whole = integralValue(integerStart, integerEnd, fractionStart, fractionEnd, exponent);
        }
        // Empty for a number that does not fit or is not whole; it then keeps its exact spelling,
        // sign included.
        if (whole) {
            return JsonValue::integer(*whole);
        }
        return JsonValue::number(
            QString::fromLatin1(reinterpret_cast<const char*>(m_data + start), m_pos - start));
    }

    // The decimal digits [from, to) as an unsigned 64-bit value, if they fit.
    std::optional<std::uint64_t> integerValue(qsizetype from, qsizetype to) const {
        return wire::parseUnsigned64(QByteArrayView(m_data + from, to - from));
    }

    // The value of integer digits, fraction digits and exponent, if it is a whole number that fits
    // 64 bits. Work is bounded by the literal's length whatever the exponent says.
    std::optional<std::uint64_t> integralValue(qsizetype integerStart, qsizetype integerEnd,
                                               qsizetype fractionStart, qsizetype fractionEnd,
                                               qint64 exponent) const {
        const qsizetype integerDigits = integerEnd - integerStart;
        const qsizetype fractionDigits = fractionEnd - fractionStart;
        const qsizetype digits = integerDigits + fractionDigits;
        // Joins the integer and fraction digits into one index range, skipping the point between
        // them.
        const auto digitAt = [&](qsizetype k) {
            return k < integerDigits ? m_data[integerStart + k] : m_data[fractionStart + k - integerDigits];
        };
        qsizetype firstSignificant = 0;
        while (firstSignificant < digits && digitAt(firstSignificant) == '0') {
            ++firstSignificant;
        }
        // Has to return before the backward scan below, which relies on finding a non-zero digit
        // to stop.
        if (firstSignificant == digits) {
            return 0; // zero under any exponent
        }
        qsizetype lastSignificant = digits - 1;
        while (digitAt(lastSignificant) == '0') {
            --lastSignificant;
        }
        // value = significant digits * 10^shift, and the significant digits end in a non-zero digit,
        // so a negative shift leaves a fraction.
        const qint64 trailingZeros = digits - 1 - lastSignificant;
        const qint64 shift = exponent - fractionDigits + trailingZeros;
        const qint64 significantDigits = lastSignificant - firstSignificant + 1;
        // Refuses results of more than 20 digits, which also caps the loop below at 20 rounds.
        // `1e19` has one digit and a shift of 19 and passes; `1e20` does not.
        if (shift < 0 || significantDigits > kMaximumIntegerDigits - shift) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (qint64 k = 0; k < significantDigits + shift; ++k) {
            const std::uint64_t digit = k < significantDigits ? digitAt(firstSignificant + k) - '0' : 0;
            // A 20-digit value can still be too large, so this tests before multiplying. With
            // 1844674407370955161 so far, a next digit of 5 just fits and 6 is refused.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                return std::nullopt;
            }
            value = value * 10 + digit;
        }
        return value;
    }

    // Demands at least one digit, which refuses `1.` and `1e`.
    void requireDigits() {
        if (!isDigit(next())) {
            corrupted();
        }
        while (!atEnd() && isDigit(peek())) {
            ++m_pos;
        }
    }

    const unsigned char* m_data;
    qsizetype m_size;
    JsonParseOptions m_options;
    qsizetype m_pos = 0;
};

[[noreturn]] void fail(DecodingError::Kind kind, const QString& path) {
    throw DecodingError(kind, path);
}

} // namespace

// The tree holds its own decoded text, so the bytes may be released once this returns.
JsonValue parseStrictJson(QByteArrayView bytes, JsonParseOptions options) {
    return Parser(bytes, options).document();
}

// Stores a pointer, not a copy, so a temporary JsonValue must not be passed if the reader outlives
// the expression.
JsonObjectReader::JsonObjectReader(const JsonValue& value, QString path)
    : m_value(&value)
    , m_path(std::move(path)) {
    if (value.type() != JsonValue::Type::Object) {
        fail(DecodingError::Kind::TypeMismatch, m_path);
    }
}

// Goes through the members in document order. An unknown key counts even if its value is null.
void JsonObjectReader::rejectUnknownFields(std::initializer_list<QLatin1StringView> allowed) const {
    for (const JsonMember& member : m_value->members()) {
        if (std::find(allowed.begin(), allowed.end(), member.key) == allowed.end()) {
            throw Failure::invalid(QStringLiteral("unknown field"));
        }
    }
}

// Paths grow with nesting: key `b` inside object `a` of the root is reported as `$.a.b`.
QString JsonObjectReader::pathOf(QLatin1StringView key) const {
    return m_path + u'.' + key;
}

const JsonValue* JsonObjectReader::find(QLatin1StringView key) const {
    for (const JsonMember& member : m_value->members()) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

// Treats an explicit null like an absent key, so both are reported as missing and not as a wrong
// type.
const JsonValue& JsonObjectReader::required(QLatin1StringView key) const {
    const JsonValue* value = find(key);
    if (!value || value->type() == JsonValue::Type::Null) {
        fail(DecodingError::Kind::Missing, pathOf(key));
    }
    return *value;
}

// Returns nullptr for an absent or null member, but not for one of the wrong type; callers still
// check that, so a mistyped optional field throws instead of passing as absent.
const JsonValue* JsonObjectReader::present(QLatin1StringView key) const {
    const JsonValue* value = find(key);
    return value && value->type() != JsonValue::Type::Null ? value : nullptr;
}

QString JsonObjectReader::string(QLatin1StringView key) const {
    const JsonValue& value = required(key);
    if (value.type() != JsonValue::Type::String) {
        fail(DecodingError::Kind::TypeMismatch, pathOf(key));
    }
    return value.text();
}

std::optional<QString> JsonObjectReader::optionalString(QLatin1StringView key) const {
    if (!present(key)) {
        return std::nullopt;
    }
    // Goes through the required getter to reuse its type check; it cannot report the key as
    // missing at this point.
    return string(key);
}

// With a maximum of 100, both 101 and -1 are reported as corrupted, whereas the string `"5"` is a
// type mismatch.
std::uint64_t JsonObjectReader::unsignedInteger(QLatin1StringView key, std::uint64_t maximum) const {
    const JsonValue& value = required(key);
    if (value.type() == JsonValue::Type::Integer && value.toInteger() <= maximum) {
        return value.toInteger();
    }
    // A number that is negative, fractional or too large is out of range rather than mistyped.
    const bool isNumber = value.type() == JsonValue::Type::Integer || value.type() == JsonValue::Type::Number;
    fail(isNumber ? DecodingError::Kind::Corrupted : DecodingError::Kind::TypeMismatch, pathOf(key));
}

std::optional<std::uint64_t> JsonObjectReader::optionalUnsignedInteger(QLatin1StringView key,
                                                                       std::uint64_t maximum) const {
    if (!present(key)) {
        return std::nullopt;
    }
    return unsignedInteger(key, maximum);
}

std::optional<bool> JsonObjectReader::optionalBoolean(QLatin1StringView key) const {
    const JsonValue* value = present(key);
    if (!value) {
        return std::nullopt;
    }
    if (value->type() != JsonValue::Type::Boolean) {
        fail(DecodingError::Kind::TypeMismatch, pathOf(key));
    }
    return value->toBoolean();
}

// Absent or non-string values fail in `string` with the field's path; only the text itself is
// judged by the UUID parser.
QUuid JsonObjectReader::canonicalUuid(QLatin1StringView key) const {
    return parseCanonicalUUID(string(key));
}

QByteArray JsonObjectReader::base64Url(QLatin1StringView key, qsizetype length) const {
    return decodeBase64URL(string(key), length);
}

// Absence and null are caught by `required`, a non-object by the constructor. The new reader
// points into the same tree, so it may outlive this reader but not the tree.
JsonObjectReader JsonObjectReader::object(QLatin1StringView key) const {
    return JsonObjectReader(required(key), pathOf(key));
}

std::optional<JsonObjectReader> JsonObjectReader::optionalObject(QLatin1StringView key) const {
    const JsonValue* value = present(key);
    if (!value) {
        return std::nullopt;
    }
    return JsonObjectReader(*value, pathOf(key));
}

// Returns a reference into the tree, valid only as long as that lives. The elements are unchecked
// and carry no path, so the caller has to supply one when wrapping them in readers.
const std::vector<JsonValue>& JsonObjectReader::array(QLatin1StringView key) const {
    const JsonValue& value = required(key);
    if (value.type() != JsonValue::Type::Array) {
        fail(DecodingError::Kind::TypeMismatch, pathOf(key));
    }
    return value.items();
}

} // namespace ChatE2EE
