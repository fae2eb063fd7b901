/*
 * Pairs signalling clients so that one side's publisher transport connects to another side's
 * subscriber transport. accept() checks a new connection's URL and token, then makes a participant
 * or takes up a held one. From then on its messages run through onRequest(), which updates the
 * sender's state and lets relayOffers() see whether a held offer can go out. The offerFrom set
 * there is what relayAnswer() and relayTrickle() route by, so an answer finds its receiver only
 * after an offer was relayed. The participant list is shared by all of this, and send() copes with
 * sockets that are up, broken or were never there.
 */
#include "dev/media/DevelopmentMediaServer.h"

#include "dev/media/DevelopmentMediaServerState_p.h"

#include "core/Clock.h"
#include "dev/media/MediaJoinToken.h"

#include <QRandomGenerator>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace devmedia {

namespace {

// Goes into minted tokens only; checking a token here takes the secret and the time, not this
// name.
const QString kKey = QStringLiteral("devkey");

// A template because the join and the reconnect answers are separate message types that both have
// add_ice_servers().
template <class Answer>
void fillIceServers(Answer& answer, const QList<DevelopmentMediaServer::IceServer>& servers) {
    for (const DevelopmentMediaServer::IceServer& server : servers) {
        pb::ICEServer& wire = *answer.add_ice_servers();
        for (const QString& url : server.urls) {
            wire.add_urls(bytes(url));
        }
        wire.set_username(bytes(server.username));
        wire.set_credential(bytes(server.credential));
    }
}

} // namespace

// Starts listening at once. When listen() fails, nothing is connected and port() returns 0, so a
// caller can tell by the port.
DevelopmentMediaServer::DevelopmentMediaServer(const Clock* clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_server(std::make_unique<QWebSocketServer>(QStringLiteral("velarin-dev-media"),
                                                  QWebSocketServer::NonSecureMode)) {
    // The secret is drawn anew for each server and both signs and checks its tokens, so it has to
    // be filled before the first mint or join.
    m_secret.resize(32);
    QRandomGenerator::system()->generate(m_secret.begin(), m_secret.end());
    // Like a real server's, every join names a trailer, so calls here run with one set.
    m_frameTrailer.resize(12);
    QRandomGenerator::system()->generate(m_frameTrailer.begin(), m_frameTrailer.end());
    m_server->setMaxPendingConnections(16);
    // Port 0 lets the system pick a free port, so several servers can run side by side; port()
    // tells which one it was.
    if (m_server->listen(QHostAddress::LocalHost, 0)) {
        connect(m_server.get(), &QWebSocketServer::newConnection, this,
                &DevelopmentMediaServer::onConnection);
    }
}

// The handlers are cut before each abort, since a disconnected signal would otherwise reach
// onSocketClosed(), which can change the list this loop walks.
DevelopmentMediaServer::~DevelopmentMediaServer() {
    for (const auto& each : std::as_const(m_participants)) {
        if (each->socket) {
            disconnect(each->socket, nullptr, this, nullptr);
            each->socket->abort();
        }
    }
    m_server->close();
}

quint16 DevelopmentMediaServer::port() const {
    return m_server->serverPort();
}

QUrl DevelopmentMediaServer::url() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port()));
}

QUrl DevelopmentMediaServer::routeTo(const QUrl& url, quint16 port) {
    QUrl routed = url;
    routed.setScheme(QStringLiteral("ws"));
    routed.setHost(QStringLiteral("127.0.0.1"));
    routed.setPort(port);
    return routed;
}

QString DevelopmentMediaServer::mintToken(const QString& room, const QString& identity,
                                          const QDateTime& expiresAt) const {
    return mintJoinToken({identity, room, expiresAt}, kKey, m_secret);
}

std::optional<MediaJoinGrant> DevelopmentMediaServer::admits(const QString& token) const {
    return verifyJoinToken(token, m_secret, now());
}

// Tokens and pong timestamps both take their time from here, so a test clock moves them together.
QDateTime DevelopmentMediaServer::now() const {
    return m_clock ? m_clock->wallNow() : QDateTime::currentDateTimeUtc();
}

// The values are sent in join answers, so clients already in keep the ones they were given.
void DevelopmentMediaServer::setPingTimes(int interval, int timeout) {
    m_pingInterval = interval;
    m_pingTimeout = timeout;
}

int DevelopmentMediaServer::requestCount(const QString& identity, const QString& kind) const {
    return int(std::count_if(m_requests.begin(), m_requests.end(), [&](const Request& request) {
        return request.identity == identity && request.kind == kind;
    }));
}

// Empty when nobody with this identity is in a room.
QString DevelopmentMediaServer::participantSid(const QString& identity) const {
    const auto who = find(identity);
    return who ? who->sid : QString();
}

// Looks through all rooms, so an identity stands for one session on the whole server, not one for
// each room.
std::shared_ptr<DevelopmentMediaServer::Participant>
DevelopmentMediaServer::find(const QString& identity) const {
    for (const auto& each : m_participants) {
        if (each->identity == identity) {
            return each;
        }
    }
    return nullptr;
}

// Returns a list of its own that shares the participants, so callers may change m_participants
// while they walk the result.
QList<std::shared_ptr<DevelopmentMediaServer::Participant>>
DevelopmentMediaServer::members(const QString& room) const {
    QList<std::shared_ptr<Participant>> result;
    for (const auto& each : m_participants) {
        if (each->room == room) {
            result.append(each);
        }
    }
    return result;
}

namespace {

// The encryption is passed by itself rather than read from a stored track, because addTrack() may
// tell the publisher one value and the others another.
void fillTrack(pb::TrackInfo& wire, const QString& sid, pb::TrackType type, pb::TrackSource source,
               pb::Encryption::Type encryption, const QString& name, bool muted) {
    wire.set_sid(bytes(sid));
    wire.set_type(type);
    wire.set_source(source);
    wire.set_encryption(encryption);
    wire.set_name(bytes(name));
    wire.set_muted(muted);
}

} // namespace

void DevelopmentMediaServer::onConnection() {
    // One signal may stand for several waiting connections, so the queue is emptied. Each socket
    // is reparented so that it belongs to this object and not to the listening server.
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        accept(socket);
    }
}

// Decides on a connection in a fixed order: path, options, token, then resume or join. Nothing is
// stored about a participant until the token has passed, so a refused connection leaves just its
// entry in m_refusals.
void DevelopmentMediaServer::accept(QWebSocket* socket) {
    const QNetworkRequest request = socket->request();
    const QUrl url = request.url();
    const QUrlQuery query(url);
    const auto refuse = [&](const QString& why) {
        m_refusals.append(why);
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        socket->deleteLater();
    };
    if (url.path() != u"/rtc") {
        return refuse(QStringLiteral("path"));
    }
    // A missing option reads as an empty string and fails like a wrong one. A token in the URL is
    // refused even when the header carries a good one.
    if (query.queryItemValue(QStringLiteral("protocol")) != u"16" ||
        query.queryItemValue(QStringLiteral("auto_subscribe")) != u"0" ||
        query.hasQueryItem(QStringLiteral("access_token"))) {
        return refuse(QStringLiteral("options"));
    }
    const QByteArray authorization = request.rawHeader("Authorization");
    if (!authorization.startsWith("Bearer ")) {
        return refuse(QStringLiteral("token"));
    }
    // Skips the seven characters of "Bearer " to leave the token alone. An expired token is judged
    // by now(), hence by the injected clock when there is one.
    const auto grant = verifyJoinToken(QString::fromLatin1(authorization.mid(7)), m_secret, now());
    if (!grant) {
        return refuse(QStringLiteral("token"));
    }

    const bool resume = query.queryItemValue(QStringLiteral("reconnect")) == u"1";
    std::shared_ptr<Participant> who = find(grant->identity);
    if (resume) {
        // A resume must match in three ways: the identity from the token, the sid from the URL and
        // the room from the token.
        if (!who || who->sid != query.queryItemValue(QStringLiteral("sid")) || who->room != grant->room ||
            m_refuseResume) {
            // A session this server does not hold: the client must join afresh.
            pb::SignalResponse leave;
            // A session held under this identity is left as it is; the fresh join that follows
            // replaces it through remove().
            leave.mutable_leave()->set_action(pb::LeaveRequest::RECONNECT);
            socket->sendBinaryMessage(serialized(leave));
            m_refusals.append(QStringLiteral("resume"));
            socket->close();
            socket->deleteLater();
            return;
        }
        // The client may come back before its old socket is seen to break. Its handlers are cut
        // first so that the abort does not run onSocketClosed() for a session that is being taken
        // over.
        if (who->socket) {
            disconnect(who->socket, nullptr, this, nullptr);
            who->socket->abort();
            who->socket->deleteLater();
        }
    } else {
        // A fresh join under a known identity ends the earlier session, even one in another room,
        // and its room hears that it left before the new one is announced.
        if (who) {
            remove(who);
        }
        who = std::make_shared<Participant>();
        who->sid = QStringLiteral("PA_%1").arg(m_nextID++);
        who->identity = grant->identity;
        who->room = grant->room;
        who->hasSocket = true;
    }
    who->socket = socket;
    // The socket's handler holds the participant weakly, so a removed one is freed, and a message
    // that still comes in for it is ignored.
    std::weak_ptr<Participant> weak = who;
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, weak](const QByteArray& message) {
        if (const auto from = weak.lock()) {
            onRequest(from, message);
        }
    });
    // Passes the socket and not the participant, so a late signal from a replaced socket matches
    // no one in onSocketClosed().
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });

    if (resume) {
        sendResume(socket, who);
    } else {
        sendJoin(socket, who);
    }
}

// The reconnect answer goes first, then whatever send() queued while the socket was down, in its
// first order. The exchange empties the outbox so that a second resume does not repeat it.
void DevelopmentMediaServer::sendResume(QWebSocket* socket, const std::shared_ptr<Participant>& who) {
    ++m_resumes;
    pb::SignalResponse answer;
    fillIceServers(*answer.mutable_reconnect(), m_iceServers);
    socket->sendBinaryMessage(serialized(answer));
    for (const QByteArray& message : std::exchange(who->outbox, {})) {
        socket->sendBinaryMessage(message);
    }
}

// Builds the whole picture of the room for the newcomer, then tells the others. The newcomer
// enters the list only after the others are read from it, so it does not find itself among them.
void DevelopmentMediaServer::sendJoin(QWebSocket* socket, const std::shared_ptr<Participant>& who) {
    ++m_joins;
    pb::SignalResponse answer;
    pb::JoinResponse& join = *answer.mutable_join();
    join.mutable_room()->set_sid(bytes(QStringLiteral("RM_") + who->room));
    join.mutable_room()->set_name(bytes(who->room));
    join.mutable_room()->set_active_recording(m_recordedRooms.contains(who->room));
    pb::ParticipantInfo& self = *join.mutable_participant();
    self.set_sid(bytes(who->sid));
    self.set_identity(bytes(who->identity));
    self.set_state(pb::ParticipantInfo::ACTIVE);
    for (const auto& other : members(who->room)) {
        pb::ParticipantInfo& info = *join.add_other_participants();
        info.set_sid(bytes(other->sid));
        info.set_identity(bytes(other->identity));
        info.set_state(pb::ParticipantInfo::ACTIVE);
        for (const Track& track : other->tracks) {
            fillTrack(*info.add_tracks(), track.sid, track.type, track.source, track.encryption, track.name,
                      track.muted);
        }
    }
    fillIceServers(join, m_iceServers);
    join.set_ping_interval(m_pingInterval);
    join.set_ping_timeout(m_pingTimeout);
    join.set_sif_trailer(m_frameTrailer.toStdString());
    m_participants.append(who);
    socket->sendBinaryMessage(serialized(answer));
    announce(who);
}

// A participant that never has a socket gets nothing, and nothing piles up for it. One whose
// socket is broken keeps its messages in the outbox until sendResume() delivers them.
void DevelopmentMediaServer::send(const std::shared_ptr<Participant>& to, const QByteArray& message) {
    if (!to->hasSocket) {
        return;
    }
    if (to->socket && to->socket->state() == QAbstractSocket::ConnectedState) {
        to->socket->sendBinaryMessage(message);
    } else {
        to->outbox.append(message);
    }
}

// Tells the rest of the room, not the participant itself. A departure carries no tracks, and works
// after the participant has left the list because only its room name is needed to find the others.
void DevelopmentMediaServer::announce(const std::shared_ptr<Participant>& who, bool gone) {
    pb::SignalResponse update;
    pb::ParticipantInfo& info = *update.mutable_update()->add_participants();
    info.set_sid(bytes(who->sid));
    info.set_identity(bytes(who->identity));
    info.set_state(gone ? pb::ParticipantInfo::DISCONNECTED : pb::ParticipantInfo::ACTIVE);
    if (!gone) {
        for (const Track& track : who->tracks) {
            fillTrack(*info.add_tracks(), track.sid, track.type, track.source, track.encryption, track.name,
                      track.muted);
        }
    }
    const QByteArray message = serialized(update);
    for (const auto& other : members(who->room)) {
        if (other != who) {
            send(other, message);
        }
    }
}

// Takes its own hold: `who` may be the list's element, which leaving the list destroys.
void DevelopmentMediaServer::remove(std::shared_ptr<Participant> who) {
    m_participants.removeAll(who);
    if (who->socket) {
        disconnect(who->socket, nullptr, this, nullptr);
        who->socket->close();
        who->socket->deleteLater();
    }
    // Forgets the leaver's tracks in the others' subscriptions, so the sets hold no ids of tracks
    // that are gone.
    for (const auto& other : members(who->room)) {
        for (const Track& track : who->tracks) {
            other->subscribed.remove(track.sid);
        }
    }
    announce(who, true);
}

void DevelopmentMediaServer::onSocketClosed(QWebSocket* socket) {
    // Deferred, because this runs inside a signal of that very socket.
    socket->deleteLater();
    for (const auto& each : std::as_const(m_participants)) {
        if (each->socket == socket) {
            // Cleared first, so send() queues from now on and remove() does not close a socket
            // that is already closed.
            each->socket = nullptr;
            if (m_refuseResume) {
                remove(each);
            }
            // remove() may just have changed the list under this loop, so the loop must not go on.
            return;
        }
    }
}

// Handles one message, then records it, tries the held offers and emits the signal, so a listener
// finds the request counted and its effects done. Bytes that do not parse and kinds not listed
// here are dropped without being counted.
void DevelopmentMediaServer::onRequest(const std::shared_ptr<Participant>& from, const QByteArray& message) {
    pb::SignalRequest request;
    if (!request.ParseFromArray(message.constData(), int(message.size()))) {
        return;
    }
    const auto note = [&](const QString& kind) { m_requests.append({from->identity, kind}); };
    QString kind;
    switch (request.message_case()) {
    case pb::SignalRequest::kAddTrack:
        kind = QStringLiteral("add_track");
        addTrack(from, request);
        break;
    case pb::SignalRequest::kOffer:
        kind = QStringLiteral("offer");
        holdOffer(from, request);
        break;
    case pb::SignalRequest::kAnswer:
        kind = QStringLiteral("answer");
        relayAnswer(from, request);
        break;
    case pb::SignalRequest::kTrickle:
        kind = QStringLiteral("trickle");
        relayTrickle(from, request);
        break;
    case pb::SignalRequest::kSubscription:
        kind = QStringLiteral("subscription");
        // Ids are stored without checking that such a track exists; they take effect when
        // relayOffers() compares them with a held offer.
        for (const std::string& sid : request.subscription().track_sids()) {
            if (request.subscription().subscribe()) {
                from->subscribed.insert(text(sid));
            } else {
                from->subscribed.remove(text(sid));
            }
        }
        break;
    case pb::SignalRequest::kMute:
        kind = QStringLiteral("mute");
        for (Track& track : from->tracks) {
            if (track.sid == text(request.mute().sid())) {
                track.muted = request.mute().muted();
            }
        }
        // Sent for each mute request, even when no track of the sender has the id.
        announce(from);
        break;
    case pb::SignalRequest::kLeave:
        kind = QStringLiteral("leave");
        // Leaving records itself and returns early: the participant is out of the room, so there
        // is no offer of its own to relay. The caller's hold keeps it alive for the signal after
        // remove().
        note(kind);
        remove(from);
        Q_EMIT requestReceived(from->identity, kind);
        return;
    case pb::SignalRequest::kPingReq:
        kind = QStringLiteral("ping");
        if (m_answerPings) {
            pb::SignalResponse pong;
            // Echoes the client's own timestamp, from which it can work out the round trip.
            pong.mutable_pong_resp()->set_last_ping_timestamp(request.ping_req().timestamp());
            pong.mutable_pong_resp()->set_timestamp(now().toMSecsSinceEpoch());
            send(from, serialized(pong));
        }
        break;
    case pb::SignalRequest::kSyncState:
        kind = QStringLiteral("sync");
        break;
    default:
        return;
    }
    note(kind);
    // Runs after every recorded kind because either half may come last: the offer itself, or the
    // subscription it waits for.
    relayOffers(from->room);
    Q_EMIT requestReceived(from->identity, kind);
}

void DevelopmentMediaServer::addTrack(const std::shared_ptr<Participant>& from,
                                      const pb::SignalRequest& request) {
    const pb::AddTrackRequest& add = request.add_track();
    // Participants and tracks draw from one counter: if the sender was PA_1, its first track may
    // be TR_2.
    Track track{text(add.cid()),
                QStringLiteral("TR_%1").arg(m_nextID++),
                add.type(),
                add.source(),
                m_nextTrackUnencrypted ? pb::Encryption::NONE : add.encryption(),
                text(add.name()),
                add.muted()};
    // The switch covers a single track and then falls back.
    m_nextTrackUnencrypted = false;
    from->tracks.append(track);
    pb::SignalResponse published;
    published.mutable_track_published()->set_cid(add.cid());
    // The publisher gets back the encryption it asked for; only the others see the stored value,
    // which the switch above may have set to NONE.
    fillTrack(*published.mutable_track_published()->mutable_track(), track.sid, track.type, track.source,
              add.encryption(), track.name, track.muted);
    send(from, serialized(published));
    // The others need the new track's id before they can subscribe to it.
    announce(from);
}

void DevelopmentMediaServer::holdOffer(const std::shared_ptr<Participant>& from,
                                       const pb::SignalRequest& request) {
    // The publisher names its tracks by their client ids; the subscriber knows them by the ids
    // assigned here, as "<participant>|<track> <track>".
    PendingOffer pending;
    // The offer is copied and the copy rewritten: in its SDP the track names change, and each
    // known track gains a mid-to-track entry.
    pending.offer = request.offer();
    QStringList lines = text(request.offer().sdp()).split(QStringLiteral("\r\n"));
    QString mid;
    for (QString& line : lines) {
        if (line.startsWith(u"a=mid:")) {
            // Remembers the media section the following lines belong to; the entry below uses the
            // last mid seen above its msid line.
            mid = line.mid(6);
        }
        // "a=msid:<stream> <track>" and the per-source "a=ssrc:<n> msid:<stream> <track>".
        const qsizetype at = line.startsWith(u"a=msid:") ? 7
                             : line.startsWith(u"a=ssrc:") && line.indexOf(u" msid:") > 0
                                 ? line.indexOf(u" msid:") + 6
                                 : -1;
        if (at < 0) {
            continue;
        }
        // Keeps what stands before the offset and replaces the rest. For PA_1 with a track of
        // client id cam1 and id TR_2, "a=msid:s cam1" has offset 7 and parts "s" and "cam1", and
        // becomes "a=msid:PA_1|TR_2 TR_2".
        const QStringList parts = line.mid(at).split(u' ');
        for (const Track& track : std::as_const(from->tracks)) {
            if (parts.size() == 2 && parts[1] == track.cid) {
                line = line.left(at) + QStringLiteral("%1|%2 %2").arg(from->sid, track.sid);
                // A track is often named on several lines, its msid line and its ssrc lines, but
                // must be listed once.
                if (!pending.trackSids.contains(track.sid)) {
                    pending.trackSids.append(track.sid);
                    pb::MidToTrackID* entry = pending.offer.add_mid_to_track_id();
                    entry->set_key(bytes(mid));
                    entry->set_value(bytes(track.sid));
                }
            }
        }
    }
    pending.offer.set_sdp(bytes(lines.join(QStringLiteral("\r\n"))));
    // Replaces an offer that was still waiting, along with the candidates gathered for it.
    from->pending = std::move(pending);
}

// Goes to the publisher whose offer was last relayed to the sender. Before any offer offerFrom is
// empty, matches no sid, and the answer is dropped.
void DevelopmentMediaServer::relayAnswer(const std::shared_ptr<Participant>& from,
                                         const pb::SignalRequest& request) {
    pb::SignalResponse answer;
    *answer.mutable_answer() = request.answer();
    if (const auto publisher = [&] {
            for (const auto& each : m_participants) {
                if (each->sid == from->offerFrom) {
                    return each;
                }
            }
            return std::shared_ptr<Participant>();
        }()) {
        send(publisher, serialized(answer));
    }
}

// The target is turned round on the way: one side's publisher transport faces the other side's
// subscriber transport.
void DevelopmentMediaServer::relayTrickle(const std::shared_ptr<Participant>& from,
                                          const pb::SignalRequest& request) {
    pb::SignalResponse trickle;
    *trickle.mutable_trickle() = request.trickle();
    const bool fromPublisher = request.trickle().target() == pb::PUBLISHER;
    trickle.mutable_trickle()->set_target(fromPublisher ? pb::SUBSCRIBER : pb::PUBLISHER);
    const QByteArray relayed = serialized(trickle);
    // While the offer is held there is no receiver yet, so its candidates wait with it and
    // relayOffers() sends them after it.
    if (fromPublisher && from->pending) {
        from->pending->candidates.append(relayed);
        return;
    }
    for (const auto& other : members(from->room)) {
        if (other == from) {
            continue;
        }
        // Publisher candidates go to whoever received this publisher's offer; subscriber
        // candidates to the publisher whose offer this participant answered.
        if (fromPublisher ? other->offerFrom == from->sid : other->sid == from->offerFrom) {
            send(other, relayed);
        }
    }
}

// Hands each held offer to the first other member with a session of its own that has subscribed to
// all the offer's tracks. An offer with tracks TR_2 and TR_3 stays held while a member has asked
// for TR_2 alone; an offer without known tracks passes at once.
void DevelopmentMediaServer::relayOffers(const QString& room) {
    const auto inRoom = members(room);
    for (const auto& publisher : inRoom) {
        if (!publisher->pending) {
            continue;
        }
        for (const auto& subscriber : inRoom) {
            if (subscriber == publisher || !subscriber->hasSocket) {
                continue;
            }
            const bool subscribedToAll =
                std::all_of(publisher->pending->trackSids.begin(), publisher->pending->trackSids.end(),
                            [&](const QString& sid) { return subscriber->subscribed.contains(sid); });
            if (!subscribedToAll) {
                continue;
            }
            pb::SignalResponse offer;
            *offer.mutable_offer() = publisher->pending->offer;
            // Set before sending, since the answer and later candidates are routed by it.
            subscriber->offerFrom = publisher->sid;
            send(subscriber, serialized(offer));
            for (const QByteArray& candidate : std::as_const(publisher->pending->candidates)) {
                send(subscriber, candidate);
            }
            publisher->pending.reset();
            // The offer goes to one subscriber only. It is gone after the reset, so looking at
            // further members would read an empty value.
            break;
        }
    }
}

} // namespace devmedia
