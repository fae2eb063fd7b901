#pragma once

#include "core/Errors.h"
#include "core/Uuid.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Strict reading of a large JSON answer straight from its text, by the rules of wire::parse (every
// syntax rule is QJsonDocument's). The text is indexed in one pass: each value becomes a token holding
// where its text lies and where the value after it starts. The same pass checks the usual answer;
// what it cannot vouch for (an unusual number, escape or nesting, a byte-order mark, any fault) goes
// to QJsonDocument first and is indexed after. Readers then walk an object's members over the
// tokens, comparing keys as bytes, and convert only the values asked for, without the tree's
// per-object containers. Same rules as wire::ObjectReader: optional means absent or null, a repeated
// key keeps its last value, unknown keys are ignored, faults are DecodingError naming their place.
namespace wire {

class JsonIndex {
public:
    // DecodingError "$" Corrupted for what is not JSON or is 2 GiB or more (positions are kept in 32
    // bits; no answer comes near), TypeMismatch for a root that is no object.
    explicit JsonIndex(QByteArray bytes);

    // 16 bytes: an answer has a token per few bytes of text, and the tokens are read again and again.
    struct Token {
        std::int32_t offset; // first byte of the value's text (the quote of a string)
        std::int32_t size;   // bytes of text; a container's size is not kept
        std::int32_t next;   // the token after the whole value, nested values included
        bool escaped;        // a string holding a backslash (see IndexedObjectReader::verbatim)
    };

    [[nodiscard]] const Token& token(qsizetype index) const { return m_tokens[std::size_t(index)]; }
    [[nodiscard]] char lead(qsizetype index) const { return m_bytes.at(token(index).offset); }
    [[nodiscard]] QByteArrayView text(qsizetype index) const {
        return QByteArrayView(m_bytes).sliced(token(index).offset, token(index).size);
    }

private:
    [[nodiscard]] bool buildChecked();
    void build();

    QByteArray m_bytes;
    std::vector<Token> m_tokens;
};

class IndexedObjectReader {
public:
    // The document's root object; `index` must outlive every reader made from it.
    explicit IndexedObjectReader(const JsonIndex& index);

    [[nodiscard]] bool has(QLatin1StringView key) const; // present and not null
    [[nodiscard]] QString string(QLatin1StringView key) const;
    [[nodiscard]] std::optional<QString> optionalString(QLatin1StringView key) const;
    [[nodiscard]] bool boolean(QLatin1StringView key) const;
    [[nodiscard]] QUuid uuid(QLatin1StringView key, UuidCase rule) const;
    [[nodiscard]] IndexedObjectReader object(QLatin1StringView key) const;
    [[nodiscard]] std::optional<IndexedObjectReader> optionalObject(QLatin1StringView key) const;

    // `read(QStringView)` applied to a string's value; a short ASCII value, the usual date or id, is
    // read from the stack without making a QString. Faults as string().
    template <class Read>
    [[nodiscard]] auto readString(QLatin1StringView key, Read read) const {
        return readText(stringToken(key), read);
    }
    // The same for an optional string: std::nullopt when it is absent or null.
    template <class Read>
    [[nodiscard]] auto readOptionalString(QLatin1StringView key, Read read) const
        -> std::optional<decltype(read(QStringView()))> {
        const qsizetype value = optionalStringToken(key);
        if (value < 0) {
            return std::nullopt;
        }
        return readText(value, read);
    }

    // Decodes every element of an array of objects with `decode(const IndexedObjectReader&)`.
    template <class Decode>
    [[nodiscard]] auto objects(QLatin1StringView key, Decode decode) const {
        const qsizetype array = arrayToken(key);
        std::vector<decltype(decode(std::declval<const IndexedObjectReader&>()))> out;
        out.reserve(std::size_t(elementCount(array)));
        const qsizetype end = m_index->token(array).next;
        qsizetype position = 0;
        for (qsizetype element = array + 1; element < end;
             element = m_index->token(element).next, ++position) {
            if (m_index->lead(element) != '{') {
                fail(DecodingError::Kind::TypeMismatch, key, position);
            }
            const IndexedObjectReader reader(*m_index, element, this, key, position);
            out.push_back(decode(reader));
        }
        return out;
    }

    // A text that must be one of the listed raw values.
    template <class E>
    [[nodiscard]] E enumeration(QLatin1StringView key,
                                std::initializer_list<std::pair<QLatin1StringView, E>> cases) const {
        const qsizetype value = stringToken(key);
        for (const auto& [raw, item] : cases) {
            if (stringEquals(value, raw)) {
                return item;
            }
        }
        fail(DecodingError::Kind::Corrupted, key);
    }

    [[noreturn]] void fail(DecodingError::Kind kind, QLatin1StringView key, qsizetype index = -1) const;
    [[nodiscard]] QString path() const;

private:
    IndexedObjectReader(const JsonIndex& index, qsizetype token, const IndexedObjectReader* parent,
                        QLatin1StringView key, qsizetype position);

    // The value token of `key`, or -1 when absent.
    [[nodiscard]] qsizetype find(QLatin1StringView key) const;
    // Present and not null, else DecodingError::Missing.
    [[nodiscard]] qsizetype required(QLatin1StringView key) const;
    [[nodiscard]] bool isNull(qsizetype value) const;
    [[nodiscard]] qsizetype stringToken(QLatin1StringView key) const;
    // -1 when absent or null.
    [[nodiscard]] qsizetype optionalStringToken(QLatin1StringView key) const;
    static constexpr qsizetype kShortText = 48;
    // The value's length once widened into `out`, or -1 when it is not verbatim, longer or not ASCII.
    [[nodiscard]] qsizetype shortAscii(qsizetype value, char16_t (&out)[kShortText]) const;
    template <class Read>
    [[nodiscard]] auto readText(qsizetype value, Read read) const {
        char16_t wide[kShortText];
        const qsizetype size = shortAscii(value, wide);
        if (size >= 0) {
            return read(QStringView(wide, size));
        }
        const QString text = stringAt(value);
        return read(QStringView(text));
    }
    [[nodiscard]] qsizetype arrayToken(QLatin1StringView key) const;
    [[nodiscard]] qsizetype elementCount(qsizetype array) const;
    // The string's text between its quotes is its value's UTF-8: no escape, and no byte-order mark at
    // the start, which its value drops (a key keeps it, as the tree reader's lookups do).
    [[nodiscard]] bool verbatim(qsizetype value) const;
    [[nodiscard]] bool stringEquals(qsizetype value, QLatin1StringView text) const;
    [[nodiscard]] QString stringAt(qsizetype value) const;

    // The object's members, listed on the first lookup so the next ones need not walk the tokens.
    struct Member {
        const char* key; // the key's text, quotes left out
        qsizetype size;
        qsizetype value;
        bool escaped;
    };
    static constexpr int kListedMembers = 16;
    static constexpr int kNotListed = -1;
    static constexpr int kTooMany = -2; // such objects are walked at every lookup
    void listMembers() const;
    [[nodiscard]] bool keyMatches(const char* text, qsizetype size, bool escaped,
                                  QLatin1StringView key) const;

    const JsonIndex* m_index;
    qsizetype m_token;
    const IndexedObjectReader* m_parent;
    QLatin1StringView m_key;
    qsizetype m_position;
    mutable int m_memberCount = kNotListed;
    mutable std::array<Member, kListedMembers> m_members;
};

} // namespace wire
