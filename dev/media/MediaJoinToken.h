#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace devmedia {

// The media server's join token: a JWT signed with HMAC-SHA256, as the media service issues them:
// {"iss": key, "sub": identity, "nbf", "exp", "video": {"roomJoin": true, "room", "canPublish",
// "canSubscribe"}}.
struct MediaJoinGrant {
    QString identity;
    QString room;
    QDateTime expiresAt;
};

[[nodiscard]] QString mintJoinToken(const MediaJoinGrant& grant, const QString& key,
                                    const QByteArray& secret);
// The grant of a token signed with `secret` that is in force at `now`; nothing for any other token.
[[nodiscard]] std::optional<MediaJoinGrant> verifyJoinToken(const QString& token, const QByteArray& secret,
                                                            const QDateTime& now);

} // namespace devmedia
