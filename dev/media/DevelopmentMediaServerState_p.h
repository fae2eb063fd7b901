#pragma once

// What the development media server keeps of a room's participants, shared by its files.

#include "dev/media/DevelopmentMediaServer.h"
#include "livekit_signal.pb.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <optional>
#include <string>

namespace devmedia {

namespace pb = velarin::livekit;

inline std::string bytes(const QString& text) {
    return text.toStdString();
}

inline QString text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

inline QByteArray serialized(const pb::SignalResponse& response) {
    return QByteArray::fromStdString(response.SerializeAsString());
}

struct DevelopmentMediaServer::Track {
    QString cid;
    QString sid;
    pb::TrackType type = pb::AUDIO;
    pb::TrackSource source = pb::UNKNOWN;
    pb::Encryption::Type encryption = pb::Encryption::NONE;
    QString name;
    bool muted = false;
};

// A publisher offer and the candidates that came after it, held until the other side subscribed.
struct DevelopmentMediaServer::PendingOffer {
    pb::SessionDescription offer;
    QStringList trackSids;
    QList<QByteArray> candidates;
};

struct DevelopmentMediaServer::Participant {
    QString sid;
    QString identity;
    QString room;
    QPointer<QWebSocket> socket;
    bool hasSocket = false; // false for a scripted participant
    QList<Track> tracks;
    QSet<QString> subscribed;
    std::optional<PendingOffer> pending;
    QString offerFrom;        // whose publisher offer this participant answers
    QList<QByteArray> outbox; // while the socket is down
};

} // namespace devmedia
