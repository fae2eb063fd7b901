#pragma once

#include "core/Errors.h"
#include "core/Uuid.h"

#include <QCborMap>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QUuid>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Strict reading of JSON answers. QJsonValue quietly turns a missing key or a wrong type into a
// default; these helpers throw DecodingError instead. Optional means absent or null. Keys a reader
// is not asked for are ignored. integer() is exact only up to 2^63-1 (QJsonValue's limit); unsigned64()
// reads the number's own text, so it is exact up to 2^64-1.
namespace wire {

// Parses a whole document; a syntax error is DecodingError::Corrupted.
[[nodiscard]] QJsonValue parse(const QByteArray& bytes);

// The decimal text of an unsigned 64-bit value, exactly as written: ASCII digits only, no sign, no
// leading zero, no fraction or exponent, at most 2^64-1.
[[nodiscard]] std::optional<std::uint64_t> parseUnsigned64(QStringView text);
[[nodiscard]] std::optional<std::uint64_t> parseUnsigned64(QByteArrayView text);

class ObjectReader {
public:
    // `parent` and `key` only name the place of a fault; the parent must outlive this reader.
    explicit ObjectReader(QJsonObject object, const ObjectReader* parent = nullptr,
                          QLatin1StringView key = {}, qsizetype index = -1);

    [[nodiscard]] bool has(QLatin1StringView key) const; // present and not null
    [[nodiscard]] const QJsonObject& raw() const { return m_object; }

    [[nodiscard]] QString string(QLatin1StringView key) const;
    [[nodiscard]] std::optional<QString> optionalString(QLatin1StringView key) const;
    [[nodiscard]] bool boolean(QLatin1StringView key) const;
    [[nodiscard]] std::optional<bool> optionalBoolean(QLatin1StringView key) const;
    [[nodiscard]] qint64 integer(QLatin1StringView key) const;
    [[nodiscard]] std::optional<qint64> optionalInteger(QLatin1StringView key) const;
    // A number written as an unsigned 64-bit integer (see parseUnsigned64); anything else,
    // 1.0, 1e3 and -0 included, is TypeMismatch. A reader made from an object alone (not from
    // rootObject) has no text to look at and takes any integral value from 0 to 2^63-1.
    [[nodiscard]] std::uint64_t unsigned64(QLatin1StringView key) const;
    [[nodiscard]] std::optional<std::uint64_t> optionalUnsigned64(QLatin1StringView key) const;
    [[nodiscard]] double number(QLatin1StringView key) const;
    [[nodiscard]] QUuid uuid(QLatin1StringView key, UuidCase rule) const;
    [[nodiscard]] ObjectReader object(QLatin1StringView key) const;
    [[nodiscard]] std::optional<ObjectReader> optionalObject(QLatin1StringView key) const;
    [[nodiscard]] QJsonArray array(QLatin1StringView key) const;

    // Decodes every element of an array of objects with `decode(const ObjectReader&)`.
    template <class Decode>
    [[nodiscard]] auto objects(QLatin1StringView key, Decode decode) const {
        const QJsonArray items = array(key);
        std::vector<decltype(decode(std::declval<const ObjectReader&>()))> out;
        out.reserve(items.size());
        // Iterating by const reference reads elements in place, without a QJsonValue per element.
        qsizetype index = 0;
        for (auto it = items.constBegin(); it != items.constEnd(); ++it, ++index) {
            if (!it->isObject()) {
                fail(DecodingError::Kind::TypeMismatch, key, index);
            }
            const ObjectReader element(it->toObject(), this, key, index);
            out.push_back(decode(element));
        }
        return out;
    }

    // A text that must be one of the listed raw values.
    template <class E>
    [[nodiscard]] E enumeration(QLatin1StringView key,
                                std::initializer_list<std::pair<QLatin1StringView, E>> cases) const {
        const QString text = string(key);
        for (const auto& [raw, value] : cases) {
            if (text == raw) {
                return value;
            }
        }
        fail(DecodingError::Kind::Corrupted, key);
    }

    [[noreturn]] void fail(DecodingError::Kind kind, QLatin1StringView key, qsizetype index = -1) const;
    [[nodiscard]] QString path() const;

private:
    friend ObjectReader rootObject(const QByteArray& bytes);
    struct Source;

    // A field read in place (no QJsonValue copy, no reference-count traffic on the shared
    // container); `type` is Undefined for an absent key.
    struct Field {
        QJsonValue::Type type;
        qsizetype position;
    };
    [[nodiscard]] Field find(QLatin1StringView key) const;
    // Present and not null, else DecodingError::Missing.
    [[nodiscard]] Field required(QLatin1StringView key) const;
    [[nodiscard]] QJsonValueConstRef at(qsizetype position) const {
        return *QJsonObject::const_iterator(&m_object, position);
    }
    // Where a key of this object sits in the document, in the form Source indexes numbers by.
    [[nodiscard]] QString place(QLatin1StringView key) const;

    QJsonObject m_object;
    // The same container seen as a CBOR map (shared, not copied). Its key search is a linear
    // equality scan, markedly cheaper on the small objects of an answer than QJsonObject's
    // ordered search; entries keep the same positions in both views.
    QCborMap m_entries;
    qsizetype m_size;
    const ObjectReader* m_parent;
    QLatin1StringView m_key;
    qsizetype m_index;
    // The document's bytes, shared by the readers of one document; null for a reader made from an
    // object alone, which then cannot see how a number was written.
    std::shared_ptr<Source> m_source;
};

// The root of an answer, which must be an object.
[[nodiscard]] ObjectReader rootObject(const QByteArray& bytes);

} // namespace wire
