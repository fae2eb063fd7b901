/*
 * Builds the answers of the account service, reads its request bodies and makes its tokens,
 * digests and date texts. The answer helpers all end in answer(), which writes compact JSON, so a
 * change to the format of answers belongs there. The functions keep no state. Failures of the
 * crypto library throw, while bad input from a request comes back as an empty optional or false.
 */
#include "dev/service/AccountServiceReplies.h"

#include "core/Base64Url.h"
#include "live/LiveSession.h"

#include <QJsonDocument>

#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace devservice::replies {

namespace {

constexpr int kRandomSize = 32;

QByteArray sha256(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The buffer has room for the largest digest; `length` receives the size really written, 32
    // bytes for SHA-256.
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("account service: no digest");
    }
    return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length));
}

} // namespace

Response answer(int status, const QJsonObject& body) {
    return Response::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

Response ok(const QJsonObject& body) {
    return answer(200, body);
}

Response failure(int status, const char* message) {
    return answer(status, QJsonObject{{QStringLiteral("error"), QString::fromUtf8(message)}});
}

Response badRequest() {
    return failure(400, "Некорректный запрос.");
}

Response done(const char* message) {
    return ok({{QStringLiteral("message"), QString::fromUtf8(message)}});
}

std::optional<QJsonObject> jsonBody(const RecordedRequest& request) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

bool hasStrings(const QJsonObject& body, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        // An absent key reads as undefined, so it fails just as null or a number does. Empty text
        // passes.
        if (!body.value(QLatin1StringView(key)).isString()) {
            return false;
        }
    }
    return true;
}

QByteArray randomBytes(int size) {
    QByteArray out(size, Qt::Uninitialized);
    // The buffer starts uninitialised, so a failure must throw rather than return it.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), size) != 1) {
        throw std::runtime_error("account service: no random bytes");
    }
    return out;
}

QString randomText() {
    return base64UrlEncode(randomBytes(kRandomSize));
}

QString s256(const QString& verifier) {
    return base64UrlEncode(sha256(verifier.toUtf8()));
}

QByteArray tokenDigest(const QString& token) {
    return sha256(token.toUtf8());
}

QString isoText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> parseIsoText(const QString& text) {
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    // Text with an offset is converted: 12:00:00.000+03:00 becomes 09:00:00.000 UTC.
    return time.toUTC();
}

QString originText() {
    QString text = LiveSession::origin().toString(QUrl::FullyEncoded);
    // Callers append paths that begin with a slash, so one left here would be doubled.
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

void insertPresent(QJsonObject& object, const QString& key, const std::optional<QString>& value) {
    if (value) {
        object.insert(key, *value);
    }
}

} // namespace devservice::replies
