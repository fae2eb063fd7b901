#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

// The one byte form of the JSON documents inside sealed messages, and a strict reader for it.
//
// Writer: keys sorted by their UTF-8 bytes, no whitespace, "/" and non-ASCII characters as
// themselves, \" \\ \b \f \n \r \t as short escapes, other characters below U+0020 as \u00xx with
// lower-case hex. A receiver re-encodes what it read and compares bytes, so every choice here is
// part of the protocol: changing one breaks every peer.
//
// Reader: RFC 8259 and nothing more. By default it refuses duplicate keys, invalid UTF-8, lone surrogates,
// nesting deeper than 32 levels and anything after the document. Its failures are
// DecodingError (core/Errors.h), so they carry a Russian description.
namespace ChatE2EE {

// Appends `utf8` as a JSON string with the canonical escapes: quote, backslash and control characters
// only, the short forms where they exist, lower-case \u00XX otherwise.
void appendJsonString(QByteArray& out, QByteArrayView utf8);

struct JsonMember;

class JsonValue final {
public:
    enum class Type { Null, Boolean, Integer, Number, String, Array, Object };

    JsonValue();
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    [[nodiscard]] static JsonValue null();
    [[nodiscard]] static JsonValue boolean(bool value);
    // A non-negative integer; the only numbers the chat documents hold.
    [[nodiscard]] static JsonValue integer(std::uint64_t value);
    // Any other number, kept as written; no chat field accepts one.
    [[nodiscard]] static JsonValue number(QString literal);
    [[nodiscard]] static JsonValue string(QString value);
    [[nodiscard]] static JsonValue array(std::vector<JsonValue> items);
    // Members in any order; the writer sorts them.
    [[nodiscard]] static JsonValue object(std::vector<JsonMember> members);

    [[nodiscard]] Type type() const { return m_type; }
    [[nodiscard]] bool toBoolean() const { return m_boolean; }
    [[nodiscard]] std::uint64_t toInteger() const { return m_integer; }
    // The text of a string, or the literal of a number that is not a non-negative integer.
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] const std::vector<JsonValue>& items() const { return m_items; }
    [[nodiscard]] const std::vector<JsonMember>& members() const { return m_members; }

private:
    Type m_type = Type::Null;
    bool m_boolean = false;
    std::uint64_t m_integer = 0;
    QString m_text;
    std::vector<JsonValue> m_items;
    std::vector<JsonMember> m_members;
};

struct JsonMember {
    QString key;
    JsonValue value;
};

// Relaxations for a caller that re-encodes what it read and compares bytes: such a caller
// refuses the alternative forms itself, with its own failure, after the typed reading.
struct JsonParseOptions {
    // A repeated key keeps its first value; the re-encoded document then holds it once.
    bool firstOfRepeatedKeys = false;
    // A number with a fraction or exponent whose value is exactly a non-negative integer that
    // fits 64 bits ("1.0", "10e-1") reads as that integer; any other stays a number.
    bool integralNumbersAsIntegers = false;
};

// Throws DecodingError(Corrupted, "$") for anything that is not one strict JSON document.
[[nodiscard]] JsonValue parseStrictJson(QByteArrayView bytes, JsonParseOptions options = {});
[[nodiscard]] QByteArray canonicalJsonBytes(const JsonValue& value);

// Typed access to one object of a parsed document. Missing required keys, wrong types and
// out-of-range integers throw DecodingError naming the path; optional means absent or null.
class JsonObjectReader final {
public:
    // Throws DecodingError(TypeMismatch) unless `value` is an object. `value` must outlive the reader.
    explicit JsonObjectReader(const JsonValue& value, QString path = QStringLiteral("$"));

    // The first key outside `allowed` throws Failure::invalid("unknown field").
    void rejectUnknownFields(std::initializer_list<QLatin1StringView> allowed) const;

    [[nodiscard]] QString string(QLatin1StringView key) const;
    [[nodiscard]] std::optional<QString> optionalString(QLatin1StringView key) const;
    [[nodiscard]] std::uint64_t unsignedInteger(QLatin1StringView key, std::uint64_t maximum) const;
    [[nodiscard]] std::optional<std::uint64_t> optionalUnsignedInteger(QLatin1StringView key,
                                                                       std::uint64_t maximum) const;
    [[nodiscard]] std::optional<bool> optionalBoolean(QLatin1StringView key) const;
    // Canonical lower-case UUID text; a malformed one throws Failure::invalid("uuid").
    [[nodiscard]] QUuid canonicalUuid(QLatin1StringView key) const;
    // base64url of exactly `length` bytes; otherwise Failure::invalid("base64url").
    [[nodiscard]] QByteArray base64Url(QLatin1StringView key, qsizetype length) const;
    [[nodiscard]] JsonObjectReader object(QLatin1StringView key) const;
    [[nodiscard]] std::optional<JsonObjectReader> optionalObject(QLatin1StringView key) const;
    [[nodiscard]] const std::vector<JsonValue>& array(QLatin1StringView key) const;

    [[nodiscard]] QString pathOf(QLatin1StringView key) const;
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    [[nodiscard]] const JsonValue* find(QLatin1StringView key) const;
    [[nodiscard]] const JsonValue& required(QLatin1StringView key) const;
    [[nodiscard]] const JsonValue* present(QLatin1StringView key) const;

    const JsonValue* m_value;
    QString m_path;
};

} // namespace ChatE2EE
