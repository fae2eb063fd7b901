/*
 * Mints and checks room join tokens, with no state of its own: the caller passes the secret and,
 * for a check, the current time. Both directions sign the same text, the encoded header, a dot and
 * the encoded claims. A check therefore signs the received text as it stands and does not rebuild
 * the JSON. The grant is read from the claims and returned once the signature, the algorithm, the
 * room right and the expiry have all passed.
 */
#include "dev/media/MediaJoinToken.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace devmedia {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray part(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
}

QByteArray signature(const QByteArray& signedPart, const QByteArray& secret) {
    return QMessageAuthenticationCode::hash(signedPart, secret, QCryptographicHash::Sha256)
        .toBase64(kBase64Url);
}

std::optional<QJsonObject> decodePart(const QByteArray& text) {
    // Without the abort option Qt skips characters outside the alphabet, and damaged text would
    // still decode to something.
    const auto decoded =
        QByteArray::fromBase64Encoding(text, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    // A JSON array parses without an error, so the object check is needed as well.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

} // namespace

QString mintJoinToken(const MediaJoinGrant& grant, const QString& key, const QByteArray& secret) {
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QJsonObject video{{QStringLiteral("roomJoin"), true},
                            {QStringLiteral("room"), grant.room},
                            {QStringLiteral("canPublish"), true},
                            {QStringLiteral("canSubscribe"), true}};
    // The expiry is kept in whole seconds: 12:00:00.900 comes back from a check as 12:00:00.000.
    const QJsonObject claims{{QStringLiteral("iss"), key},
                             {QStringLiteral("sub"), grant.identity},
                             {QStringLiteral("nbf"), 0},
                             {QStringLiteral("exp"), double(grant.expiresAt.toSecsSinceEpoch())},
                             {QStringLiteral("video"), video}};
    const QByteArray signedPart = part(header) + '.' + part(claims);
    return QString::fromLatin1(signedPart + '.' + signature(signedPart, secret));
}

std::optional<MediaJoinGrant> verifyJoinToken(const QString& token, const QByteArray& secret,
                                              const QDateTime& now) {
    const QList<QByteArray> parts = token.toLatin1().split('.');
    // "a.b" splits into two parts and "a.b.c.d" into four; both are refused before parts[1] and
    // parts[2] are read.
    if (parts.size() != 3 || token.size() > 4096) {
        return std::nullopt;
    }
    const QByteArray signedPart = parts[0] + '.' + parts[1];
    // Compared in full whatever the first difference: no early exit to time.
    const QByteArray expected = signature(signedPart, secret);
    // Equal lengths keep the index into parts[2] within range in the loop below.
    if (expected.size() != parts[2].size()) {
        return std::nullopt;
    }
    char difference = 0;
    // Equal bytes give 0, and a bit once set in the result stays set, so one differing byte is
    // enough to refuse.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        difference |= char(expected[i] ^ parts[2][i]);
    }
    const std::optional<QJsonObject> header = decodePart(parts[0]);
    const std::optional<QJsonObject> claims = decodePart(parts[1]);
    if (difference != 0 || !header || !claims ||
        header->value(QStringLiteral("alg")) != QStringLiteral("HS256")) {
        return std::nullopt;
    }
    // A claim that is absent or not an object becomes an empty object here, which leaves the room
    // empty and the token refused below.
    const QJsonObject video = claims->value(QStringLiteral("video")).toObject();
    MediaJoinGrant grant{
        claims->value(QStringLiteral("sub")).toString(), video.value(QStringLiteral("room")).toString(),
        QDateTime::fromSecsSinceEpoch(qint64(claims->value(QStringLiteral("exp")).toDouble()), Qt::UTC)};
    // The right must be the JSON value true, not the text "true". A token whose expiry equals now
    // is already out of force.
    if (grant.identity.isEmpty() || grant.room.isEmpty() || video.value(QStringLiteral("roomJoin")) != true ||
        grant.expiresAt <= now) {
        return std::nullopt;
    }
    return grant;
}

} // namespace devmedia
