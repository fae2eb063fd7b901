/*
 * Changes the server's state from outside the protocol, through the same participant list and
 * send() that real requests use. Members with a broken socket therefore get these messages on
 * resume, and scripted participants get none.
 */
#include "dev/media/DevelopmentMediaServer.h"

#include "dev/media/DevelopmentMediaServerState_p.h"

// What tests and velarin-dev make the server do on purpose.
namespace devmedia {

// Setting the current value again sends nothing. The room need not have members: the name is kept,
// and later joins read it.
void DevelopmentMediaServer::setRecording(const QString& room, bool recording) {
    if (recording == m_recordedRooms.contains(room)) {
        return;
    }
    if (recording) {
        m_recordedRooms.insert(room);
    } else {
        m_recordedRooms.remove(room);
    }
    pb::SignalResponse update;
    update.mutable_room_update()->mutable_room()->set_name(bytes(room));
    update.mutable_room_update()->mutable_room()->set_active_recording(recording);
    for (const auto& each : members(room)) {
        send(each, serialized(update));
    }
}

// Unlike accept(), this sets neither a socket nor hasSocket, so no offer is relayed to this
// participant.
void DevelopmentMediaServer::addParticipant(const QString& room, const QString& identity, bool withTrack) {
    auto who = std::make_shared<Participant>();
    who->sid = QStringLiteral("PA_%1").arg(m_nextID++);
    who->identity = identity;
    who->room = room;
    if (withTrack) {
        who->tracks.append({QStringLiteral("scripted"), QStringLiteral("TR_%1").arg(m_nextID++), pb::AUDIO,
                            pb::MICROPHONE, pb::Encryption::GCM, QString(), false});
    }
    m_participants.append(who);
    announce(who);
}

void DevelopmentMediaServer::dropSocket(const QString& identity) {
    const auto who = find(identity);
    if (who && who->socket) {
        QWebSocket* socket = who->socket;
        // Cut before the abort so that onSocketClosed() does not run and cannot remove the
        // session. Messages sent from here on wait in the outbox.
        disconnect(socket, nullptr, this, nullptr);
        who->socket = nullptr;
        socket->abort();
        socket->deleteLater();
    }
}

void DevelopmentMediaServer::leaveWithReconnect(const QString& identity) {
    const auto who = find(identity);
    if (!who) {
        return;
    }
    // Everyone with a socket goes, so the room's relay starts over: each side's new publisher offer
    // is answered by the other's new subscriber.
    QList<std::shared_ptr<Participant>> leaving;
    // Collected first, because the list is changed below. Participants without a socket stay in
    // the room.
    for (const auto& each : members(who->room)) {
        if (each->hasSocket) {
            leaving.append(each);
        }
    }
    pb::SignalResponse leave;
    leave.mutable_leave()->set_can_reconnect(true);
    leave.mutable_leave()->set_action(pb::LeaveRequest::RECONNECT);
    // All are told before any is removed, and the flush pushes the message out ahead of the close.
    for (const auto& each : leaving) {
        send(each, serialized(leave));
        if (each->socket) {
            each->socket->flush();
        }
    }
    for (const auto& each : leaving) {
        m_participants.removeAll(each);
        if (each->socket) {
            disconnect(each->socket, nullptr, this, nullptr);
            each->socket->close();
            each->socket->deleteLater();
        }
    }
    // Those who stay drop the leavers' track ids and any link to a leaver's offer. No departure is
    // announced.
    for (const auto& staying : members(who->room)) {
        for (const auto& each : leaving) {
            for (const Track& track : each->tracks) {
                staying->subscribed.remove(track.sid);
            }
            if (staying->offerFrom == each->sid) {
                staying->offerFrom.clear();
            }
        }
    }
}

// The bytes are not parsed here; an unknown identity is ignored.
void DevelopmentMediaServer::sendRaw(const QString& identity, const QByteArray& message) {
    if (const auto who = find(identity)) {
        send(who, message);
    }
}

} // namespace devmedia
