#include "core/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

namespace wire {

QJsonValue parse(const QByteArray& bytes)
{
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

ObjectReader rootObject(const QByteArray& bytes)
{
    const QJsonValue value = parse(bytes);
    if (!value.isObject()) {
        throw DecodingError(DecodingError::Kind::TypeMismatch, QStringLiteral("$"));
    }
    return ObjectReader(value.toObject());
}

ObjectReader::ObjectReader(QJsonObject object, const ObjectReader* parent, QLatin1StringView key,
                           qsizetype index)
    : m_object(std::move(object)), m_parent(parent), m_key(key), m_index(index)
{
}

QString ObjectReader::path() const
{
    QString out = m_parent ? m_parent->path() : QStringLiteral("$");
    if (!m_key.isEmpty()) {
        out += u'.' + QString(m_key);
    }
    if (m_index >= 0) {
        out += u'[' + QString::number(m_index) + u']';
    }
    return out;
}

void ObjectReader::fail(DecodingError::Kind kind, QLatin1StringView key, qsizetype index) const
{
    QString where = path() + u'.' + QString(key);
    if (index >= 0) {
        where += u'[' + QString::number(index) + u']';
    }
    throw DecodingError(kind, where);
}

bool ObjectReader::has(QLatin1StringView key) const
{
    const QJsonValue value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

QJsonValue ObjectReader::required(QLatin1StringView key) const
{
    QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull()) {
        fail(DecodingError::Kind::Missing, key);
    }
    return value;
}

QString ObjectReader::string(QLatin1StringView key) const
{
    const QJsonValue value = required(key);
    if (!value.isString()) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return value.toString();
}

std::optional<QString> ObjectReader::optionalString(QLatin1StringView key) const
{
    return has(key) ? std::optional(string(key)) : std::nullopt;
}

bool ObjectReader::boolean(QLatin1StringView key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool()) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return value.toBool();
}

std::optional<bool> ObjectReader::optionalBoolean(QLatin1StringView key) const
{
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}

qint64 ObjectReader::integer(QLatin1StringView key) const
{
    const QJsonValue value = required(key);
    // Only numbers written as integers that fit in 64 bits; 1.5 or 1e30 are refused.
    if (!value.isDouble() || value.toVariant().typeId() != QMetaType::LongLong) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return value.toInteger();
}

std::optional<qint64> ObjectReader::optionalInteger(QLatin1StringView key) const
{
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}

double ObjectReader::number(QLatin1StringView key) const
{
    const QJsonValue value = required(key);
    if (!value.isDouble()) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return value.toDouble();
}

QUuid ObjectReader::uuid(QLatin1StringView key, UuidCase rule) const
{
    const auto parsed = parseUuid(string(key), rule);
    if (!parsed) {
        fail(DecodingError::Kind::Corrupted, key);
    }
    return *parsed;
}

ObjectReader ObjectReader::object(QLatin1StringView key) const
{
    const QJsonValue value = required(key);
    if (!value.isObject()) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return ObjectReader(value.toObject(), this, key);
}

std::optional<ObjectReader> ObjectReader::optionalObject(QLatin1StringView key) const
{
    if (!has(key)) {
        return std::nullopt;
    }
    return object(key);
}

QJsonArray ObjectReader::array(QLatin1StringView key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray()) {
        fail(DecodingError::Kind::TypeMismatch, key);
    }
    return value.toArray();
}

} // namespace wire
