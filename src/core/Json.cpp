#include "core/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

namespace wire {

QJsonValue parse(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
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
    return ObjectReader(value.toObject());
}

ObjectReader::ObjectReader(QJsonObject object, const ObjectReader* parent, QLatin1StringView key,
                           qsizetype index)
    : m_object(std::move(object))
    , m_entries(QCborMap::fromJsonObject(m_object))
    , m_size(m_object.size())
    , m_parent(parent)
    , m_key(key)
    , m_index(index) {}

QString ObjectReader::path() const {
    QString out = m_parent ? m_parent->path() : QStringLiteral("$");
    if (!m_key.isEmpty()) {
        out += u'.' + QString(m_key);
    }
    if (m_index >= 0) {
        out += u'[' + QString::number(m_index) + u']';
    }
    return out;
}

void ObjectReader::fail(DecodingError::Kind kind, QLatin1StringView key, qsizetype index) const {
    QString where = path() + u'.' + QString(key);
    if (index >= 0) {
        where += u'[' + QString::number(index) + u']';
    }
    throw DecodingError(kind, where);
}

ObjectReader::Field ObjectReader::find(QLatin1StringView key) const {
    const qsizetype position = m_entries.constFind(key) - m_entries.constBegin();
    if (position == m_size) {
        return {QJsonValue::Undefined, position};
    }
    return {at(position).type(), position};
}

ObjectReader::Field ObjectReader::required(QLatin1StringView key) const {
    const Field field = find(key);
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

double ObjectReader::number(QLatin1StringView key) const {
    const Field field = required(key);
    if (field.type != QJsonValue::Double) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return at(field.position).toDouble();
}

QUuid ObjectReader::uuid(QLatin1StringView key, UuidCase rule) const {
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
    return ObjectReader(at(field.position).toObject(), this, key);
}

std::optional<ObjectReader> ObjectReader::optionalObject(QLatin1StringView key) const {
    if (!has(key)) {
        return std::nullopt;
    }
    return object(key);
}

QJsonArray ObjectReader::array(QLatin1StringView key) const {
    const Field field = required(key);
    if (field.type != QJsonValue::Array) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return at(field.position).toArray();
}

} // namespace wire
