/*
 * Plays a media room in memory for the session tests. An operation first records itself in
 * `calls`, may then park on a waiter until the test releases it, and either throws its scripted
 * error or changes the publication lists that the queries read. Holding and releasing work in
 * pairs: the coroutine leaves its waiter in a member, and the matching release call completes it.
 * The factory scripts each room before handing it out and keeps it for later inspection.
 */
#include "FakeRoomClient.h"

#include "core/Errors.h"

#include <utility>

FakeRoomClient::FakeRoomClient(RoomOptions options)
    : options(std::move(options)) {}

FakeRoomClient::~FakeRoomClient() = default;

// The counter is shared by all rooms and starts at 1000, so the first id is 1001 and publications
// of two rooms in one test never share an id.
RoomPublicationID FakeRoomClient::nextID() {
    static RoomPublicationID next = 1000;
    return ++next;
}

RoomPublication FakeRoomClient::remotePublication(RoomTrackKind kind, RoomTrackSource source,
                                                  RoomEncryptionType encryption) {
    RoomPublication publication;
    publication.id = nextID();
    publication.kind = kind;
    publication.source = source;
    publication.encryption = encryption;
    publication.remote = true;
    return publication;
}

// The slot is a member of the room, taken by reference, so the room must outlive the wait. It has
// space for one waiter; subscriptions can overlap and therefore use a list instead.
QCoro::Task<void> FakeRoomClient::hold(std::shared_ptr<async::Waiter>& slot) {
    async::WaitAwaitable waiting(std::stop_token{},
                                 [&slot](const std::shared_ptr<async::Waiter>& waiter) { slot = waiter; });
    co_await std::move(waiting);
}

// An empty slot or a waiter that is no longer pending gives false. The slot is emptied after
// completion, so a second release without a new hold gives false too.
bool FakeRoomClient::release(std::shared_ptr<async::Waiter>& slot) {
    if (!slot || !slot->isPending()) {
        return false;
    }
    slot->complete();
    slot.reset();
    return true;
}

bool FakeRoomClient::releaseConnect() {
    return release(m_heldConnect);
}

bool FakeRoomClient::releaseMicrophone() {
    return release(m_heldMicrophone);
}

// Resumes at most one subscription per call. Waiters that are no longer pending are discarded on
// the way: with two held and the first already ended, one call drops the first and completes the
// second.
bool FakeRoomClient::releaseSubscribe() {
    while (!m_heldSubscribes.isEmpty()) {
        auto waiter = m_heldSubscribes.takeFirst();
        if (waiter->isPending()) {
            waiter->complete();
            return true;
        }
    }
    return false;
}

QCoro::Task<void> FakeRoomClient::connect(QString url, QString token, RoomConnectOptions options) {
    calls.append(QStringLiteral("connect"));
    this->url = std::move(url);
    this->token = std::move(token);
    connectOptions = std::move(options);
    if (holdConnect) {
        auto waiting = hold(m_heldConnect);
        co_await std::move(waiting);
    }
    // Read after the hold, so a test can still set the error while the join is waiting.
    if (connectError) {
        throw LiveError(*connectError);
    }
}

QCoro::Task<void> FakeRoomClient::disconnect() {
    calls.append(QStringLiteral("disconnect"));
    ++disconnects;
    // Leaving ends a join under way, as the real client does.
    release(m_heldConnect);
    co_return;
}

QCoro::Task<void> FakeRoomClient::setSubscribed(RoomPublicationID publication, bool subscribe) {
    calls.append(QStringLiteral("subscribe %1").arg(publication));
    if (holdSubscribe) {
        async::WaitAwaitable waiting(std::stop_token{}, [this](const std::shared_ptr<async::Waiter>& waiter) {
            m_heldSubscribes.append(waiter);
        });
        co_await std::move(waiting);
    }
    if (subscribeError) {
        throw LiveError(*subscribeError);
    }
    // A failed subscription has thrown by now, so neither this list nor the flags below show it.
    subscribed.append(publication);
    for (RoomParticipant& participant : remotes) {
        for (RoomPublication& candidate : participant.publications) {
            if (candidate.id == publication) {
                candidate.subscribed = subscribe;
                candidate.hasTrack = subscribe;
            }
        }
    }
}

void FakeRoomClient::setLocal(RoomTrackKind kind, RoomTrackSource source, bool enabled) {
    // Removing by source first keeps at most one publication per source: enabling twice leaves one
    // with a new id, and disabling is the removal alone.
    local.publications.removeIf(
        [source](const RoomPublication& publication) { return publication.source == source; });
    if (!enabled) {
        return;
    }
    RoomPublication publication;
    publication.id = nextID();
    publication.kind = kind;
    publication.source = source;
    publication.encryption = RoomEncryptionType::Gcm;
    // makeVideoSource() skips publications without a track, so a local camera can be rendered as
    // soon as it is listed.
    publication.hasTrack = true;
    local.publications.append(publication);
}

std::optional<RoomPublication> FakeRoomClient::localPublication(RoomTrackSource source) const {
    for (const RoomPublication& publication : local.publications) {
        if (publication.source == source) {
            return publication;
        }
    }
    return std::nullopt;
}

void FakeRoomClient::republishLocal() {
    for (RoomPublication& publication : local.publications) {
        publication.id = nextID();
    }
}

QCoro::Task<void> FakeRoomClient::setMicrophoneEnabled(bool enabled, std::optional<RoomAudioCaptureOptions>,
                                                       std::optional<RoomAudioPublishOptions>) {
    calls.append(enabled ? QStringLiteral("microphone on") : QStringLiteral("microphone off"));
    // Thrown before the list is touched, so a failed switch leaves the old publication as it was.
    // The hold comes after the change: a held microphone is already listed.
    if (microphoneError) {
        throw LiveError(*microphoneError);
    }
    // Listed before completion is reported, as a real client does.
    setLocal(RoomTrackKind::Audio, RoomTrackSource::Microphone, enabled);
    if (holdMicrophone) {
        auto waiting = hold(m_heldMicrophone);
        co_await std::move(waiting);
    }
}

QCoro::Task<void> FakeRoomClient::setCameraEnabled(bool enabled,
                                                   std::optional<RoomCameraCaptureOptions> capture,
                                                   std::optional<RoomVideoPublishOptions>) {
    calls.append(enabled ? QStringLiteral("camera on") : QStringLiteral("camera off"));
    if (capture) {
        // Recorded ahead of the error check, so a refused attempt also shows up here.
        cameraCaptures.append(*capture);
    }
    if (cameraError) {
        throw LiveError(*cameraError);
    }
    setLocal(RoomTrackKind::Video, RoomTrackSource::Camera, enabled);
    co_return;
}

bool FakeRoomClient::hasCameraCapturer() const {
    return cameraCapturer && localPublication(RoomTrackSource::Camera).has_value();
}

QCoro::Task<void> FakeRoomClient::setCameraCaptureOptions(RoomCameraCaptureOptions options) {
    calls.append(QStringLiteral("aim camera"));
    cameraCaptures.append(std::move(options));
    if (cameraError) {
        throw LiveError(*cameraError);
    }
    co_return;
}

// Needs a video publication with a track, local or remote. A remote camera without one gives null
// until setSubscribed() or the script sets hasTrack. Each successful call makes a new object, so
// two sources for the same id still differ as pointers.
std::shared_ptr<CallVideoRenderSource> FakeRoomClient::makeVideoSource(RoomPublicationID publication) {
    const auto hasVideo = [publication](const RoomParticipant& participant) {
        for (const RoomPublication& candidate : participant.publications) {
            if (candidate.id == publication && candidate.kind == RoomTrackKind::Video && candidate.hasTrack) {
                return true;
            }
        }
        return false;
    };
    bool found = hasVideo(local);
    for (const RoomParticipant& participant : remotes) {
        found = found || hasVideo(participant);
    }
    return found ? std::make_shared<FakeVideoSource>(publication) : nullptr;
}

std::shared_ptr<RoomClient> FakeRoomClientFactory::makeRoom(const RoomOptions& options) {
    auto room = std::make_shared<FakeRoomClient>(options);
    // Runs before the session gets the room, so scripted holds and errors already apply to its
    // first operation.
    if (prepare) {
        prepare(*room);
    }
    rooms.append(room);
    return room;
}
