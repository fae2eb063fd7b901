#include "core/JsonIndex.h"

#include "core/Json.h"
#include "core/JsonScan.h"
#include "core/Utf8Decode.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstring>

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

} // namespace

JsonIndex::JsonIndex(QByteArray bytes)
    : m_bytes(std::move(bytes)) {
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

// Trusts what Qt's parser accepted, yet never reads outside the bytes.
void JsonIndex::build() {
    const char* const begin = m_bytes.constData();
    const char* const end = begin + m_bytes.size();
    const char* p = begin;
    if (m_bytes.startsWith("\xEF\xBB\xBF")) {
        p += 3;
    }
    // About one token per 12 bytes of a usual answer: one allocation, rarely a second.
    m_tokens.reserve(std::size_t(m_bytes.size() / 12 + 1));
    std::vector<qsizetype> open;
    const auto add = [&](const char* at, qsizetype size, bool escaped) {
        const auto next = qsizetype(m_tokens.size()) + 1;
        m_tokens.push_back(Token{at - begin, size, next, escaped});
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
            add(p, 1, false);
            ++p;
            break;
        case '}':
        case ']':
            if (open.empty()) {
                indexCorrupted();
            }
            m_tokens[std::size_t(open.back())].next = qsizetype(m_tokens.size());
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
            add(p, q + 1 - p, escaped);
            p = q + 1;
            break;
        }
        default: {
            const char* q = p;
            while (q < end && !endsScalar(*q)) {
                ++q;
            }
            add(p, q - p, false);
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

// One walk over the members; the keys asked for are ASCII. An escape only ever makes a key's text
// longer than its value, so a key of the same length matches byte for byte or not at all.
qsizetype IndexedObjectReader::find(QLatin1StringView key) const {
    qsizetype found = -1;
    const qsizetype end = m_index->token(m_token).next;
    for (qsizetype member = m_token + 1; member < end;) {
        const JsonIndex::Token& name = m_index->token(member);
        const qsizetype value = member + 1;
        const qsizetype length = name.size - 2;
        if (length == key.size()) {
            // An empty key may come with no pointer at all, which memcmp refuses.
            if (length == 0 ||
                std::memcmp(m_index->text(member).data() + 1, key.data(), std::size_t(length)) == 0) {
                found = value; // a repeated key keeps its last value
            }
        } else if (name.escaped && length > key.size() && stringValue(m_index->text(member), true) == key) {
            found = value;
        }
        member = m_index->token(value).next;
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

bool IndexedObjectReader::stringEquals(qsizetype value, QLatin1StringView text) const {
    if (m_index->token(value).escaped) {
        return stringAt(value) == text;
    }
    const QByteArrayView raw = m_index->text(value);
    return raw.size() - 2 == text.size() &&
           (text.isEmpty() || std::memcmp(raw.data() + 1, text.data(), std::size_t(text.size())) == 0);
}

QString IndexedObjectReader::string(QLatin1StringView key) const {
    return stringAt(stringToken(key));
}

std::optional<QString> IndexedObjectReader::optionalString(QLatin1StringView key) const {
    const qsizetype value = find(key);
    if (value < 0 || isNull(value)) {
        return std::nullopt;
    }
    if (m_index->lead(value) != '"') {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return stringAt(value);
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
    constexpr qsizetype kUuidLength = 36;
    std::optional<QUuid> parsed;
    if (!m_index->token(value).escaped && raw.size() - 2 == kUuidLength) {
        // Widened in place: a UUID is ASCII, and any other byte fails the parse as it would in a QString.
        char16_t wide[kUuidLength];
        for (qsizetype i = 0; i < kUuidLength; ++i) {
            wide[i] = static_cast<unsigned char>(raw[i + 1]);
        }
        parsed = parseUuid(QStringView(wide, kUuidLength), rule);
    } else {
        parsed = parseUuid(stringAt(value), rule);
    }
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
