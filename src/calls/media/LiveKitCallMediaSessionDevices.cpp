// Devices, device selection, mute and camera, following devices that come and go, and the render
// sources of the room's camera tracks.
#include "calls/media/LiveKitCallMediaSession.h"

#include "core/Async.h"
#include "core/Errors.h"

#include <QCollator>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

// Both selectCamera() and setCameraEnabled() build their options here, so re-aiming a running
// camera and switching one on differ only in the device id. An empty id is passed on as it is.
RoomCameraCaptureOptions deviceCameraCapture(std::optional<QString> cameraID) {
    return RoomCameraCaptureOptions{std::move(cameraID), 1280, 720, 30};
}

QString noCameraText() {
    return QStringLiteral("Камера недоступна.");
}

// Empty only when the list is empty, so a caller that has checked the list may dereference the
// result. With A and B listed, B gives B, while C or no id gives A.
std::optional<QString> listedOrFirst(const QList<CallMediaDevice>& list, const std::optional<QString>& id) {
    if (list.isEmpty()) {
        return std::nullopt;
    }
    if (id && std::any_of(list.cbegin(), list.cend(),
                          [&](const CallMediaDevice& device) { return device.id == *id; })) {
        return id;
    }
    return list.first().id;
}

} // namespace

QList<CallMediaDevice> LiveKitCallMediaSession::cameraDevices() const {
    QList<CallMediaDevice> cameras = m_rooms->devices().cameras();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable: names that compare equal keep the discovery order.
    std::stable_sort(cameras.begin(), cameras.end(), [&](const CallMediaDevice& a, const CallMediaDevice& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return cameras;
}

std::optional<CallMediaDevice> LiveKitCallMediaSession::cameraDevice(const std::optional<QString>& id) const {
    if (!id) {
        return std::nullopt;
    }
    for (const CallMediaDevice& camera : cameraDevices()) {
        if (camera.id == *id) {
            return camera;
        }
    }
    return std::nullopt;
}

// Unlike listedOrFirst(), this does not replace a vanished choice: with A and B listed, a
// preference for C gives no id here, where listedOrFirst() would give A.
std::optional<QString> LiveKitCallMediaSession::preferredCamera(const std::optional<QString>& id) const {
    if (id) {
        // An unlisted preference leaves the choice to the client's default camera.
        const auto camera = cameraDevice(id);
        return camera ? std::optional<QString>(camera->id) : std::nullopt;
    }
    const QList<CallMediaDevice> cameras = cameraDevices();
    return cameras.isEmpty() ? std::nullopt : std::optional<QString>(cameras.first().id);
}

// Builds the catalogue aside and swaps it in whole, then delivers DevicesChanged even if nothing
// differs. It changes only what is shown as chosen; making the engine or the room use another
// device is left to applyAudioDevice() and selectCamera().
void LiveKitCallMediaSession::refreshDevices() {
    RoomMediaDevices& devices = m_rooms->devices();
    CallDeviceCatalog catalog;
    catalog.microphones = devices.audioInputs();
    catalog.speakers = devices.audioOutputs();
    catalog.cameras = cameraDevices();
    // A current device the engine no longer lists is not shown as chosen: the first listed one is.
    catalog.selectedMicrophoneID = listedOrFirst(catalog.microphones, devices.currentAudioInput());
    catalog.selectedSpeakerID = listedOrFirst(catalog.speakers, devices.currentAudioOutput());
    // The audio choices come from the engine, but the camera choice is carried over from the old
    // catalogue, so it has to be read before m_devices is overwritten.
    catalog.selectedCameraID = listedOrFirst(catalog.cameras, m_devices.selectedCameraID);
    m_devices = std::move(catalog);
    deliver(CallMediaSessionEvent::DevicesChanged{m_devices});
}

// Throws before touching anything when there is no device of that kind. Otherwise an unlisted or
// missing id falls to the first device. It delivers no event, so callers follow it with
// refreshDevices().
void LiveKitCallMediaSession::applyAudioDevice(std::optional<QString> id, bool input) {
    RoomMediaDevices& devices = m_rooms->devices();
    const QList<CallMediaDevice> list = input ? devices.audioInputs() : devices.audioOutputs();
    if (list.isEmpty()) {
        throw LiveError(input ? QStringLiteral("Микрофон недоступен.")
                              : QStringLiteral("Устройство вывода звука недоступно."));
    }
    // The list is known not to be empty here, which is what makes the dereference valid.
    const QString chosen = *listedOrFirst(list, id);
    if (input) {
        devices.setCurrentAudioInput(chosen);
        m_devices.selectedMicrophoneID = chosen;
    } else {
        devices.setCurrentAudioOutput(chosen);
        m_devices.selectedSpeakerID = chosen;
    }
}

// When applying throws, the refresh is skipped: the catalogue stays as it was and no event goes
// out.
void LiveKitCallMediaSession::selectMicrophone(std::optional<QString> id) {
    applyAudioDevice(std::move(id), true);
    refreshDevices();
}

void LiveKitCallMediaSession::selectSpeaker(std::optional<QString> id) {
    applyAudioDevice(std::move(id), false);
    refreshDevices();
}

// A missing or unlisted id falls to the first camera by name; the call fails only when there are
// no cameras. While a camera is being captured the room is re-aimed first, and the choice is
// recorded only once that has succeeded.
QCoro::Task<void> LiveKitCallMediaSession::selectCamera(std::optional<QString> id, std::stop_token stop) {
    async::throwIfCancelled(stop);
    std::optional<CallMediaDevice> camera = cameraDevice(id);
    if (!camera) {
        const QList<CallMediaDevice> cameras = cameraDevices();
        if (cameras.isEmpty()) {
            throw LiveError(noCameraText());
        }
        camera = cameras.first();
    }
    if (!m_room || !m_room->hasCameraCapturer()) {
        // Nothing is captured now: the choice waits for the camera to be switched on.
        m_devices.selectedCameraID = camera->id;
        refreshDevices();
        co_return;
    }
    // The local copy keeps this room alive through the wait even if m_room is replaced meanwhile,
    // and it is the room the staleness check compares against.
    const std::shared_ptr<RoomClient> room = m_room;
    const async::Staleness current = roomStaleness(room, stop);
    auto aiming = room->setCameraCaptureOptions(deviceCameraCapture(camera->id));
    co_await std::move(aiming);
    // Members may be used again only after this check: during the wait the session may have gone,
    // the room may have been replaced or the caller may have stopped.
    current.check();
    m_devices.selectedCameraID = camera->id;
    // Sources are rebuilt before the event, so a listener that calls localVideoSource() on
    // VideoChanged gets the new one.
    updateVideoSources();
    deliver(CallMediaSessionEvent::VideoChanged{});
    refreshDevices();
}

QCoro::Task<void> LiveKitCallMediaSession::switchCamera(std::stop_token stop) {
    const QList<CallMediaDevice> cameras = cameraDevices();
    if (cameras.isEmpty()) {
        throw LiveError(noCameraText());
    }
    // Stays 0 when the current choice is not listed, so switching then starts from the first
    // camera. With three cameras, index 0 leads to 1 and index 2 wraps to (2 + 1) % 3 = 0; a
    // single camera selects itself again.
    qsizetype next = 0;
    for (qsizetype i = 0; i < cameras.size(); ++i) {
        if (m_devices.selectedCameraID == cameras[i].id) {
            next = (i + 1) % cameras.size();
            break;
        }
    }
    auto selecting = selectCamera(cameras[next].id, std::move(stop));
    co_await std::move(selecting);
}

// Without a room the request is dropped, not remembered. m_microphoneEnabled follows only after
// the room has switched, so a failed switch leaves the old value.
QCoro::Task<void> LiveKitCallMediaSession::setMuted(bool muted, std::stop_token stop) {
    async::throwIfCancelled(stop);
    if (!m_room) {
        co_return;
    }
    const std::shared_ptr<RoomClient> room = m_room;
    const async::Staleness current = roomStaleness(room, stop);
    auto switching = room->setMicrophoneEnabled(!muted, std::nullopt, std::nullopt);
    co_await std::move(switching);
    current.check();
    m_microphoneEnabled = !muted;
    if (!muted) {
        // The republished microphone has to prove its encryption again.
        startReadinessTimeout(room);
        // Callbacks can run during the wait above, so the proof may already be in; readiness is
        // therefore tried at once.
        emitReadyIfPossible();
    }
}

QCoro::Task<void> LiveKitCallMediaSession::setCameraEnabled(bool enabled, std::stop_token stop) {
    async::throwIfCancelled(stop);
    // A call requested as audio never gets a camera through here, whatever the caller asks.
    if (!m_room || m_requestedMedia == CallState::Media::Audio) {
        co_return;
    }
    const std::shared_ptr<RoomClient> room = m_room;
    const async::Staleness current = roomStaleness(room, stop);
    auto switching = room->setCameraEnabled(
        enabled, deviceCameraCapture(preferredCamera(m_devices.selectedCameraID)), std::nullopt);
    co_await std::move(switching);
    current.check();
    m_cameraEnabled = enabled;
    if (enabled) {
        // A newly published camera track needs its own encryption proof before the call counts as
        // ready, so the timer starts again.
        startReadinessTimeout(room);
        emitReadyIfPossible();
    }
    // Runs for switching off too, so that a source whose track is gone is dropped.
    updateVideoSources();
    deliver(CallMediaSessionEvent::VideoChanged{});
}

void LiveKitCallMediaSession::startDeviceMonitoring() {
    // Drops earlier connections first, so starting twice does not make each change run its update
    // twice.
    stopDeviceMonitoring();
    RoomMediaDevices& devices = m_rooms->devices();
    const QPointer<LiveKitCallMediaSession> self(this);
    // Posted: the update runs on its own, never inside the engine's notification.
    m_deviceWatches.append(QObject::connect(&devices, &RoomMediaDevices::audioDevicesChanged, this, [self] {
        // The connection ends with the session, but an update already posted does not, hence the
        // second look at the guarded pointer when it runs.
        async::post([self] {
            if (self) {
                async::detach(*self, self->followAudioDevices());
            }
        });
    }));
    m_deviceWatches.append(QObject::connect(&devices, &RoomMediaDevices::camerasChanged, this, [self] {
        async::post([self] {
            if (self) {
                async::detach(*self, self->followCameras());
            }
        });
    }));
}

// An update posted before this call still runs if the session exists; only later notifications are
// cut off.
void LiveKitCallMediaSession::stopDeviceMonitoring() {
    for (const QMetaObject::Connection& watch : std::as_const(m_deviceWatches)) {
        QObject::disconnect(watch);
    }
    m_deviceWatches.clear();
}

// Remembers the choices, refreshes, and applies to the engine only those the refresh had to
// change. If B was the microphone and is unplugged, the refresh shows A as chosen, A differs from
// B, and A is applied.
QCoro::Task<void> LiveKitCallMediaSession::followAudioDevices() {
    const std::optional<QString> microphone = m_devices.selectedMicrophoneID;
    const std::optional<QString> speaker = m_devices.selectedSpeakerID;
    refreshDevices();
    try {
        // Losing the last microphone also counts as a change: the choice becomes empty and
        // applyAudioDevice() throws. The speaker step is then skipped.
        if (m_devices.selectedMicrophoneID != microphone) {
            applyAudioDevice(m_devices.selectedMicrophoneID, true);
        }
        if (m_devices.selectedSpeakerID != speaker) {
            applyAudioDevice(m_devices.selectedSpeakerID, false);
        }
    } catch (const VelarinError& error) {
        deliver(CallMediaSessionEvent::Warning{error.description()});
        co_return;
    }
    refreshDevices();
}

void LiveKitCallMediaSession::followCurrentAudio() {
    // Against the lists as last read: a change of the lists themselves is followAudioDevices()'s,
    // which compares the choice before and after it reads them.
    const RoomMediaDevices& devices = m_rooms->devices();
    const std::optional<QString> microphone =
        listedOrFirst(m_devices.microphones, devices.currentAudioInput());
    const std::optional<QString> speaker = listedOrFirst(m_devices.speakers, devices.currentAudioOutput());
    // Without a real change no event goes out, unlike refreshDevices(), which delivers each time.
    if (microphone == m_devices.selectedMicrophoneID && speaker == m_devices.selectedSpeakerID) {
        return;
    }
    m_devices.selectedMicrophoneID = microphone;
    m_devices.selectedSpeakerID = speaker;
    deliver(CallMediaSessionEvent::DevicesChanged{m_devices});
}

QCoro::Task<void> LiveKitCallMediaSession::followCameras() {
    const std::optional<QString> camera = m_devices.selectedCameraID;
    refreshDevices();
    if (m_devices.selectedCameraID == camera) {
        co_return;
    }
    // The refresh has already recorded the replacement camera; going on is needed only where a
    // video call's room may have to be re-aimed at it.
    if (m_requestedMedia != CallState::Media::Video || !m_room || !m_devices.selectedCameraID) {
        co_return;
    }
    const async::Staleness alive(this, {});
    try {
        auto selecting = selectCamera(m_devices.selectedCameraID);
        co_await std::move(selecting);
    } catch (const CancellationError&) {
        co_return;
    } catch (const VelarinError& error) {
        // The session may have been destroyed during the wait, and deliver() needs it.
        if (alive.isCurrent()) {
            deliver(CallMediaSessionEvent::Warning{error.description()});
        }
    }
}

// Rebuilds both sources from what the room publishes now. Both start empty, so without a room, a
// matching track or the expected peer the old source is cleared. Camera tracks without GCM frame
// encryption get no source.
void LiveKitCallMediaSession::updateVideoSources() {
    std::shared_ptr<CallVideoRenderSource> local;
    std::shared_ptr<CallVideoRenderSource> remote;
    if (m_room) {
        for (const RoomPublication& publication : m_room->localParticipant().publications) {
            if (publication.kind == RoomTrackKind::Video && publication.source == RoomTrackSource::Camera &&
                publication.encryption == RoomEncryptionType::Gcm) {
                if (publication.hasTrack) {
                    local = m_room->makeVideoSource(publication.id);
                }
                // The first encrypted local camera publication decides, even when it has no track
                // yet; the remote loop below instead passes over publications without a track and
                // keeps looking.
                break;
            }
        }
        if (const auto participant = expectedRemoteParticipant()) {
            for (const RoomPublication& publication : participant->publications) {
                if (publication.kind == RoomTrackKind::Video &&
                    publication.source == RoomTrackSource::Camera &&
                    publication.encryption == RoomEncryptionType::Gcm && publication.hasTrack) {
                    remote = m_room->makeVideoSource(publication.id);
                    break;
                }
            }
        }
    }
    m_localVideo = std::move(local);
    m_remoteVideo = std::move(remote);
}

void LiveKitCallMediaSession::clearVideoSources() {
    m_localVideo.reset();
    m_remoteVideo.reset();
}
