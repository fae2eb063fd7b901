/*
 * Parses JSON answers strictly and reads their members through ObjectReader, which throws
 * DecodingError with the place of the fault. rootObject() checks the document and gives the root
 * reader a shared Source holding the raw bytes; readers made from it for nested objects inherit
 * that Source. Most reads go through find() or required() to a position, check the type there and
 * then take the value. unsigned64() instead goes back to the written digits, which NumberTexts
 * collects in a single walk of the bytes. That lookup works because the walk and
 * ObjectReader::place() build the same key for the same spot.
 */
#include "core/Json.h"

#include "core/JsonScan.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

#include <cstring>
#include <limits>

namespace wire {

namespace {

template <class Char>
std::optional<std::uint64_t> unsignedFromDigits(const Char* begin, qsizetype size) {
    // Empty text is refused here, which also covers a number that wasn't found; "0" passes but
    // "07" doesn't.
    if (size == 0 || (size > 1 && begin[0] == Char('0'))) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<char16_t>(begin[i]);
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const auto digit = std::uint64_t(c - u'0');
        // Tested before multiplying, so the value can't wrap. With 1844674407370955161 so far, a
        // next digit of 5 gives exactly 2^64-1 and passes, while 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The segments of a place, length-prefixed so that no key (dots and brackets included) can pose as
// a path of several keys.
QString keySegment(QStringView key) {
    return QString::number(key.size()) + u':' + key.toString();
}
// Shared with ObjectReader::place(), so both sides must keep the same form: member "id" of the
// third element of "items" is "5:items[2]2:id".
QString indexSegment(qsizetype index) {
    return u'[' + QString::number(index) + u']';
}

// Walks a document QJsonDocument has already accepted and notes the text of every number found
// under an object member, by its place. A repeated key keeps its last value, as QJsonDocument does.
class NumberTexts {
public:
    // Keeps bare pointers into `bytes`, which must stay alive until run() has finished.
    explicit NumberTexts(const QByteArray& bytes)
        : m_pos(bytes.constData())
        , m_end(bytes.constData() + bytes.size()) {
        // QJsonDocument passes over a byte-order mark at the start.
        if (bytes.startsWith("\xef\xbb\xbf")) {
            m_pos += 3;
        }
    }

    QHash<QString, QByteArray> run() {
        value();
        // Moves the table out, so an instance serves for one run.
        return std::move(m_texts);
    }

private:
    void space() {
        while (m_pos < m_end && (*m_pos == ' ' || *m_pos == '\t' || *m_pos == '\n' || *m_pos == '\r')) {
            ++m_pos;
        }
    }
    // Expects m_pos on the opening quote and returns the token with both quotes. A backslash skips
    // two bytes, so an escaped quote doesn't end the string.
    QByteArrayView stringToken() {
        const char* begin = m_pos++;
        while (m_pos < m_end && *m_pos != '"') {
            m_pos += *m_pos == '\\' ? 2 : 1;
        }
        ++m_pos;
        return QByteArrayView(begin, m_pos - begin);
    }
    static QString decodeKey(QByteArrayView token) {
        if (!token.contains('\\')) {
            return QString::fromUtf8(token.sliced(1, token.size() - 2));
        }
        const QByteArray array = '[' + token.toByteArray() + ']';
        return QJsonDocument::fromJson(array).array().at(0).toString();
    }
    // m_place names the value about to be read; it grows and shrinks with the walk, so a deep
    // document costs no copy of its places per level.
    void value() {
        space();
        if (m_pos >= m_end) {
            return;
        }
        switch (*m_pos) {
        case '{':
            ++m_pos;
            space();
            while (m_pos < m_end && *m_pos != '}') {
                const QString key = decodeKey(stringToken());
                space();
                ++m_pos; // ':'
                const qsizetype outer = m_place.size();
                m_place += keySegment(key);
                value();
                // Restores the enclosing object's place; without it the next key would be noted as
                // a child of this one.
                m_place.truncate(outer);
                space();
                if (m_pos < m_end && *m_pos == ',') {
                    ++m_pos;
                    space();
                }
            }
            ++m_pos;
            return;
        case '[': {
            ++m_pos;
            space();
            for (qsizetype index = 0; m_pos < m_end && *m_pos != ']'; ++index) {
                const qsizetype outer = m_place.size();
                m_place += indexSegment(index);
                value();
                m_place.truncate(outer);
                space();
                if (m_pos < m_end && *m_pos == ',') {
                    ++m_pos;
                }
                space();
            }
            ++m_pos;
            return;
        }
        case '"':
            // The result is dropped, but the string must be stepped over whole so that digits,
            // brackets or commas inside it aren't taken for structure.
            stringToken();
            return;
        default: {
            const char* begin = m_pos;
            // The set covers the characters of numbers and of true, false and null, so one loop
            // passes over either; the test below keeps just the numbers.
            while (m_pos < m_end && QByteArrayView("+-.0123456789eEtrufalsn").indexOf(*m_pos) >= 0) {
                ++m_pos;
            }
            if (*begin == '-' || (*begin >= '0' && *begin <= '9')) {
                // insert() replaces an earlier text at the same place, which is how the last of
                // repeated keys wins.
                m_texts.insert(m_place, QByteArray(begin, m_pos - begin));
            }
        }
        }
    }

    const char* m_pos;
    const char* m_end;
    QString m_place;
    QHash<QString, QByteArray> m_texts;
};

// JSON forbids a raw control character (below U+0020) inside a string, but Qt's parser takes one.
// Outside strings the only ones allowed are white space, which the parser checks itself.
bool hasRawControlInString(QByteArrayView bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (true) {
        // Outside strings every quote opens one.
        p = static_cast<const char*>(std::memchr(p, '"', std::size_t(end - p)));
        if (!p) {
            return false;
        }
        ++p;
        while (true) {
            // A stop before the end is handled as one of three cases: a control character, the
            // closing quote or a backslash.
            p = scan::stringStop(p, end);
            if (p == end) {
                return false;
            }
            if (static_cast<unsigned char>(*p) < 0x20) {
                return true;
            }
            if (*p == '"') {
                // Steps past the closing quote; otherwise the outer search would find it again and
                // treat it as an opening one.
                ++p;
                break;
            }
            // A backslash escapes the next byte, which still must not be a control character.
            if (end - p < 2) {
                return false;
            }
            if (static_cast<unsigned char>(p[1]) < 0x20) {
                return true;
            }
            p += 2;
        }
    }
}

} // namespace

// One instance is shared by a root reader and its descendants, so the table built for one of them
// serves them all.
struct ObjectReader::Source {
    QByteArray bytes;
    // Built on the first unsigned read, once per document.
    std::optional<QHash<QString, QByteArray>> numbers;
};

std::optional<std::uint64_t> parseUnsigned64(QStringView text) {
    return unsignedFromDigits(text.utf16(), text.size());
}

std::optional<std::uint64_t> parseUnsigned64(QByteArrayView text) {
    return unsignedFromDigits(text.data(), text.size());
}

QJsonValue parse(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The parser's verdict comes first, so the control character scan runs only on bytes it has
    // accepted.
    if (error.error != QJsonParseError::NoError || hasRawControlInString(bytes)) {
        throw DecodingError(DecodingError::Kind::Corrupted, QStringLiteral("$"));
    }
    if (document.isObject()) {
        return document.object();
    }
    if (document.isArray()) {
        return document.array();
    }
    throw DecodingError(DecodingError::Kind::Corrupted, QStringLiteral("$"));
}

ObjectReader rootObject(const QByteArray& bytes) {
    const QJsonValue value = parse(bytes);
    if (!value.isObject()) {
        throw DecodingError(DecodingError::Kind::TypeMismatch, QStringLiteral("$"));
    }
    ObjectReader root(value.toObject());
    // The constructor takes the Source from a parent, and a root has none, so it's set here,
    // before any child reader can be made to copy it.
    root.m_source = std::make_shared<ObjectReader::Source>(ObjectReader::Source{bytes, std::nullopt});
    return root;
}

// The members depend on their declaration order: m_entries and m_size are built from m_object,
// which must be initialised first. `key` is a view, so its characters must outlive the reader;
// string literals do.
ObjectReader::ObjectReader(QJsonObject object, const ObjectReader* parent, QLatin1StringView key,
                           qsizetype index)
    : m_object(std::move(object))
    , m_entries(QCborMap::fromJsonObject(m_object))
    , m_size(m_object.size())
    , m_parent(parent)
    , m_key(key)
    , m_index(index)
    , m_source(parent ? parent->m_source : nullptr) {}

QString ObjectReader::place(QLatin1StringView key) const {
    // Recurses up to the root, whose own place is empty, then adds this reader's index if it's an
    // array element.
    QString out = m_parent ? m_parent->place(m_key) : QString();
    if (m_index >= 0) {
        out += indexSegment(m_index);
    }
    return key.isNull() ? out : out + keySegment(QString(key));
}

QString ObjectReader::path() const {
    return memberPath(m_parent ? m_parent->path() : QStringLiteral("$"), m_key, m_index);
}

void ObjectReader::fail(DecodingError::Kind kind, QLatin1StringView key, qsizetype index) const {
    throw DecodingError(kind, memberPath(path(), key, index));
}

ObjectReader::Field ObjectReader::find(QLatin1StringView key) const {
    // The distance from the first entry serves as the position in m_object too. An absent key
    // yields the end iterator, so its distance equals m_size, and at() must not be called with it.
    const qsizetype position = m_entries.constFind(key) - m_entries.constBegin();
    if (position == m_size) {
        return {QJsonValue::Undefined, position};
    }
    return {at(position).type(), position};
}

ObjectReader::Field ObjectReader::required(QLatin1StringView key) const {
    const Field field = find(key);
    // Null counts as missing, so a null member fails as Missing and not as TypeMismatch.
    if (field.type == QJsonValue::Undefined || field.type == QJsonValue::Null) {
        fail(DecodingError::Kind::Missing, key);
    }
    return field;
}

bool ObjectReader::has(QLatin1StringView key) const {
    const QJsonValue::Type type = find(key).type;
    return type != QJsonValue::Undefined && type != QJsonValue::Null;
}

QString ObjectReader::string(QLatin1StringView key) const {
    const Field field = required(key);
    if (field.type != QJsonValue::String) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return at(field.position).toString();
}

std::optional<QString> ObjectReader::optionalString(QLatin1StringView key) const {
    const Field field = find(key);
    if (field.type == QJsonValue::Undefined || field.type == QJsonValue::Null) {
        return std::nullopt;
    }
    if (field.type != QJsonValue::String) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return at(field.position).toString();
}

bool ObjectReader::boolean(QLatin1StringView key) const {
    const Field field = required(key);
    if (field.type != QJsonValue::Bool) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return at(field.position).toBool();
}

std::optional<bool> ObjectReader::optionalBoolean(QLatin1StringView key) const {
    // Only an absent or null key gives nullopt; a present value of another type still throws from
    // boolean(). The other optional readers built on has() work the same way.
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}

qint64 ObjectReader::integer(QLatin1StringView key) const {
    const Field field = required(key);
    const QJsonValueConstRef value = at(field.position);
    // Only numbers written as integers that fit in 64 bits; 1.5 or 1e30 are refused.
    if (field.type != QJsonValue::Double || value.toVariant().typeId() != QMetaType::LongLong) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return value.toInteger();
}

std::optional<qint64> ObjectReader::optionalInteger(QLatin1StringView key) const {
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}

std::uint64_t ObjectReader::unsigned64(QLatin1StringView key) const {
    const Field field = required(key);
    if (field.type != QJsonValue::Double) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    std::optional<std::uint64_t> value;
    if (m_source) {
        // QJsonValue keeps 1.0 and -0 as the integer 0 or 1 and anything past 2^63-1 as a rounded
        // double: only the written text tells them apart.
        if (!m_source->numbers) {
            m_source->numbers = NumberTexts(m_source->bytes).run();
        }
        // A place without a noted number gives an empty array, which parseUnsigned64 refuses. The
        // temporary array lives until the end of the statement, so the view stays good during the
        // call.
        value = parseUnsigned64(QByteArrayView(m_source->numbers->value(place(key))));
    } else {
        const QJsonValueConstRef raw = at(field.position);
        // Without the text, 18446744073709551615 is held as a double and refused here, though the
        // branch above accepts it.
        if (raw.toVariant().typeId() == QMetaType::LongLong && raw.toInteger() >= 0) {
            value = std::uint64_t(raw.toInteger());
        }
    }
    if (!value) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return *value;
}

std::optional<std::uint64_t> ObjectReader::optionalUnsigned64(QLatin1StringView key) const {
    return has(key) ? std::optional(unsigned64(key)) : std::nullopt;
}

double ObjectReader::number(QLatin1StringView key) const {
    const Field field = required(key);
    if (field.type != QJsonValue::Double) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    // Takes any JSON number, so a large integer may be rounded: 9007199254740993 comes back as
    // 9007199254740992.
    return at(field.position).toDouble();
}

QUuid ObjectReader::uuid(QLatin1StringView key, UuidCase rule) const {
    // A value that isn't text fails in string() as TypeMismatch; text that parseUuid() turns down
    // is Corrupted.
    const auto parsed = parseUuid(string(key), rule);
    if (!parsed) {
        fail(DecodingError::Kind::Corrupted, key);
    }
    return *parsed;
}

ObjectReader ObjectReader::object(QLatin1StringView key) const {
    const Field field = required(key);
    if (field.type != QJsonValue::Object) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    // The child stores this reader's address, so don't call this on a temporary whose child is
    // kept, and don't move or destroy the parent while the child is in use.
    return ObjectReader(at(field.position).toObject(), this, key);
}

std::optional<ObjectReader> ObjectReader::optionalObject(QLatin1StringView key) const {
    if (!has(key)) {
        return std::nullopt;
    }
    return object(key);
}

// The elements come back as bare values without their place or Source; objects() wraps each one in
// a reader that has both.
QJsonArray ObjectReader::array(QLatin1StringView key) const {
    const Field field = required(key);
    if (field.type != QJsonValue::Array) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return at(field.position).toArray();
}

} // namespace wire
