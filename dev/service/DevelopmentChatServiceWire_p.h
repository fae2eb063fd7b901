#pragma once

#include "dev/service/DevelopmentChatService.h"

#include "chat/e2ee/ChatE2EE.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include <cmath>
#include <cstdint>
#include <optional>

// Reading request bodies and writing answers for the parts of DevelopmentChatService. Request bodies are
// read as a service would: any key order, unknown keys ignored, every listed key checked.
namespace devservice::chatwire {

inline Response json(int status, const QJsonObject& body) {
    return Response::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

inline Response ok(const QJsonObject& body = {}) {
    return json(200, body);
}

inline Response badRequest() {
    return DevelopmentChatService::error(400, QStringLiteral("invalid_request"),
                                         QStringLiteral("Некорректный запрос."));
}

inline std::optional<QJsonObject> objectBody(const RecordedRequest& request) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// A JSON number that is a whole value within [minimum, maximum].
inline std::optional<std::int64_t> integer(const QJsonValue& value, std::int64_t minimum,
                                           std::int64_t maximum) {
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (std::floor(number) != number || number < double(minimum) || number > double(maximum)) {
        return std::nullopt;
    }
    return value.toInteger();
}

// Canonical lower-case UUID text.
inline bool isCanonicalUuid(const QString& text) {
    try {
        (void)ChatE2EE::parseCanonicalUUID(text);
        return true;
    } catch (const ChatE2EE::Failure&) {
        return false;
    }
}

// Unpadded base64url of exactly `length` bytes (any length when absent).
inline std::optional<QByteArray> base64Url(const QJsonValue& value,
                                           std::optional<qsizetype> length = std::nullopt) {
    if (!value.isString()) {
        return std::nullopt;
    }
    try {
        return ChatE2EE::decodeBase64URL(value.toString(), length);
    } catch (const ChatE2EE::Failure&) {
        return std::nullopt;
    }
}

// A query item parsed as a signed 64-bit decimal.
inline std::optional<std::int64_t> queryInteger(const RecordedRequest& request, const QString& name) {
    const std::optional<QString> text = request.queryItem(name);
    if (!text) {
        return std::nullopt;
    }
    bool parsed = false;
    const qlonglong value = text->toLongLong(&parsed);
    return parsed ? std::optional<std::int64_t>(value) : std::nullopt;
}

} // namespace devservice::chatwire
