/*
 * Builds JSON trees through static factories and serialises them to a single byte form.
 * `canonicalJsonBytes` owns the output buffer and passes it down through `writeValue`, which
 * recurses over arrays and objects and appends as it goes. Keys and string values both go through
 * `appendJsonString`, so they share one set of escapes. Objects keep their members in insertion
 * order and are sorted only while being written.
 */
#include "chat/e2ee/ChatCanonicalJson.h"

// The value type and the canonical writer; the strict reader is ChatCanonicalJsonReader.cpp.

#include <algorithm>
#include <utility>

namespace ChatE2EE {

// Copies unescaped runs and breaks them only at a quote, backslash or byte below 0x20. The input
// must already be valid UTF-8, since nothing is checked here.
void appendJsonString(QByteArray& out, QByteArrayView utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.append('"');
    // Runs without anything to escape go out in one piece.
    qsizetype run = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up compare as large and pass through; as a
        // signed char they would be negative and look like control characters.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(utf8.sliced(run, i - run));
        run = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(utf8.sliced(run));
    out.append('"');
}

namespace {

void writeValue(QByteArray& out, const JsonValue& value) {
    switch (value.type()) {
    case JsonValue::Type::Null:
        out.append("null");
        return;
    case JsonValue::Type::Boolean:
        out.append(value.toBoolean() ? "true" : "false");
        return;
    case JsonValue::Type::Integer:
        // An input of `1.0` that was read as the integer 1 comes out as `1`, so a byte comparison
        // with the input shows the difference.
        out.append(QByteArray::number(static_cast<qulonglong>(value.toInteger())));
        return;
    case JsonValue::Type::Number:
        out.append(value.text().toLatin1());
        return;
    case JsonValue::Type::String:
        appendJsonString(out, value.text().toUtf8());
        return;
    case JsonValue::Type::Array: {
        out.append('[');
        bool first = true;
        for (const JsonValue& item : value.items()) {
            if (!first) {
                out.append(',');
            }
            first = false;
            writeValue(out, item);
        }
        out.append(']');
        return;
    }
    case JsonValue::Type::Object: {
        // Byte order of the UTF-8 keys, which is also code point order.
        std::vector<std::pair<QByteArray, const JsonValue*>> sorted;
        // Holds pointers to the values, not copies; they stay valid because the tree is not
        // modified during the write.
        sorted.reserve(value.members().size());
        for (const JsonMember& member : value.members()) {
            sorted.emplace_back(member.key.toUtf8(), &member.value);
        }
        // Sorting the QStrings would compare UTF-16 units and put U+1F600 (first unit D83D) before
        // U+FF5E; in UTF-8 the lead bytes F0 and EF give the opposite order. Equal keys have no
        // defined order, so a fixed output needs unique keys.
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        out.append('{');
        bool first = true;
        for (const auto& [key, item] : sorted) {
            if (!first) {
                out.append(',');
            }
            first = false;
            appendJsonString(out, key);
            out.append(':');
            writeValue(out, *item);
        }
        out.append('}');
        return;
    }
    }
}

} // namespace

// Defined here rather than in the class because the member vector needs JsonMember complete, and
// JsonMember itself contains a JsonValue.
JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue& other) = default;
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) = default;
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

JsonValue JsonValue::null() {
    return JsonValue();
}

JsonValue JsonValue::boolean(bool value) {
    JsonValue out;
    out.m_type = Type::Boolean;
    out.m_boolean = value;
    return out;
}

JsonValue JsonValue::integer(std::uint64_t value) {
    JsonValue out;
    out.m_type = Type::Integer;
    out.m_integer = value;
    return out;
}

// The literal is not checked and is later written verbatim, so the caller must pass valid JSON
// number text.
JsonValue JsonValue::number(QString literal) {
    JsonValue out;
    out.m_type = Type::Number;
    out.m_text = std::move(literal);
    return out;
}

JsonValue JsonValue::string(QString value) {
    JsonValue out;
    out.m_type = Type::String;
    out.m_text = std::move(value);
    return out;
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
    JsonValue out;
    out.m_type = Type::Array;
    out.m_items = std::move(items);
    return out;
}

JsonValue JsonValue::object(std::vector<JsonMember> members) {
    JsonValue out;
    out.m_type = Type::Object;
    out.m_members = std::move(members);
    return out;
}

QByteArray canonicalJsonBytes(const JsonValue& value) {
    QByteArray out;
    out.reserve(1024);
    writeValue(out, value);
    return out;
}

} // namespace ChatE2EE
