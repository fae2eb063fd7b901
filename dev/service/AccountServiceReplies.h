#pragma once

#include "dev/service/DevelopmentService.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <initializer_list>
#include <optional>

// Small pieces shared by the files of the account service: answers, request bodies, random and
// digested tokens, dates.
namespace devservice::replies {

[[nodiscard]] Response answer(int status, const QJsonObject& body);
[[nodiscard]] Response ok(const QJsonObject& body = {});
// {"error": message}
[[nodiscard]] Response failure(int status, const char* message);
[[nodiscard]] Response badRequest();
// The message of a success answer.
[[nodiscard]] Response done(const char* message);

[[nodiscard]] std::optional<QJsonObject> jsonBody(const RecordedRequest& request);
// The keys are present and hold text.
[[nodiscard]] bool hasStrings(const QJsonObject& body, std::initializer_list<const char*> keys);

[[nodiscard]] QByteArray randomBytes(int size);
// 32 random bytes, base64url.
[[nodiscard]] QString randomText();
// base64url(SHA-256(verifier)), computed here rather than by the client's own code, so a fault there
// cannot hide itself.
[[nodiscard]] QString s256(const QString& verifier);
// What the service keeps of a secret token.
[[nodiscard]] QByteArray tokenDigest(const QString& token);

// ISO 8601 in UTC with milliseconds and "Z".
[[nodiscard]] QString isoText(const QDateTime& time);
[[nodiscard]] std::optional<QDateTime> parseIsoText(const QString& text);

// The service origin as text, without a trailing slash.
[[nodiscard]] QString originText();

void insertPresent(QJsonObject& object, const QString& key, const std::optional<QString>& value);

} // namespace devservice::replies
