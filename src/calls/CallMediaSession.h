#pragma once

#include "calls/core/CallModel.h"
#include "calls/core/CallState.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>

class CallVideoHost;

// The one seam between a tab's call service and a media engine. The call service is the session's
// only caller and its only listener:
//
//   call service                      media session
//   ------------                      -------------
//   setOnEvent(handler)      ──▶      (kept across connections)
//   refreshDevices()         ──▶      devicesChanged
//   connect(grant, key, …)   ──▶      returns once the room is joined
//                            ◀──      ready | encryptionFailed | disconnected | peerLeft | cameraOff | …
//   disconnect()             ──▶      no event
//
// Everything runs on the main thread, and events reach the handler one at a time in the order they
// arose, so the service finishes one event before the next.

// A microphone, speaker or camera as the media side knows it.
struct CallMediaDevice {
    // What a selection passes back.
    QString id;
    // What the user sees.
    QString name;
    friend bool operator==(const CallMediaDevice&, const CallMediaDevice&) = default;
};

// The devices the user can pick, in the order the media side lists them, with the current choices.
// A selected id need not name a listed device: the catalogue carries what the media side reports.
struct CallDeviceCatalog {
    QList<CallMediaDevice> microphones;
    QList<CallMediaDevice> speakers;
    QList<CallMediaDevice> cameras;
    std::optional<QString> selectedMicrophoneID;
    std::optional<QString> selectedSpeakerID;
    std::optional<QString> selectedCameraID;

    // The catalogue as the call state keeps it: ids only, in the same order; names dropped.
    [[nodiscard]] CallDeviceState reducerValue() const;
    friend bool operator==(const CallDeviceCatalog&, const CallDeviceCatalog&) = default;
};

// What happens in the media connection, as the session tells the call service.
struct CallMediaSessionEvent {
    // The connection ended without being asked to; the reason, when there is one, is shown.
    struct Disconnected {
        std::optional<QString> reason;
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };
    struct DevicesChanged {
        CallDeviceCatalog catalog;
        friend bool operator==(const DevicesChanged&, const DevicesChanged&) = default;
    };
    // A problem that does not end the call (a device choice that did not apply, …).
    struct Warning {
        QString message;
        friend bool operator==(const Warning&, const Warning&) = default;
    };
    // Media of both sides flow with frame encryption confirmed.
    struct Ready {
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    struct Reconnecting {
        friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
    };
    // Back, with encryption confirmed again.
    struct Reconnected {
        friend bool operator==(const Reconnected&, const Reconnected&) = default;
    };
    // A render source appeared, went or was replaced: read the sources again.
    struct VideoChanged {
        friend bool operator==(const VideoChanged&, const VideoChanged&) = default;
    };
    // Encryption not confirmed in time, or the room broke a trust rule.
    struct EncryptionFailed {
        friend bool operator==(const EncryptionFailed&, const EncryptionFailed&) = default;
    };
    struct ServerRecordingDetected {
        friend bool operator==(const ServerRecordingDetected&, const ServerRecordingDetected&) = default;
    };
    // The peer's device left the room: how a call the peer hung up usually shows here, before the
    // service's own end of the call arrives.
    struct PeerLeft {
        friend bool operator==(const PeerLeft&, const PeerLeft&) = default;
    };
    // The camera a video call asked for is off (none was listed at the join): no picture goes out
    // until the call switches it on.
    struct CameraOff {
        friend bool operator==(const CameraOff&, const CameraOff&) = default;
    };

    using Value = std::variant<Disconnected, DevicesChanged, Warning, Ready, Reconnecting, Reconnected,
                               VideoChanged, EncryptionFailed, ServerRecordingDetected, PeerLeft, CameraOff>;
    Value value;

    // Only the cases convert, so the friend == below never joins unrelated comparisons.
    template <class T>
    requires(std::is_same_v<T, Disconnected> || std::is_same_v<T, DevicesChanged> ||
             std::is_same_v<T, Warning> || std::is_same_v<T, Ready> || std::is_same_v<T, Reconnecting> ||
             std::is_same_v<T, Reconnected> || std::is_same_v<T, VideoChanged> ||
             std::is_same_v<T, EncryptionFailed> || std::is_same_v<T, ServerRecordingDetected> ||
             std::is_same_v<T, PeerLeft> || std::is_same_v<T, CameraOff>)
        CallMediaSessionEvent(T event) // NOLINT(google-explicit-constructor): written as their case
        : value(std::move(event)) {}

    template <class T>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<T>(value);
    }
    // The case's payload, or nullptr for another case.
    template <class T>
    [[nodiscard]] const T* as() const {
        return std::get_if<T>(&value);
    }
    friend bool operator==(const CallMediaSessionEvent&, const CallMediaSessionEvent&) = default;
};

// One video track at one moment. When the video changes the session hands out a new source and
// announces it with VideoChanged; a view holding the old one unmounts it and mounts the new one. The
// session hands sources out shared, so a view may keep an old one alive until it unmounts it.
class CallVideoRenderSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CallVideoRenderSource() override = default;

    // Shows this source's video in `host`, mirrored left to right when asked. The host shows one
    // source: mounting displaces whatever it showed, and mounting again replaces this one's placement.
    virtual void mount(CallVideoHost& host, bool mirrored) = 0;
    // Takes this source's video out of `host`; nothing when the host does not show this source.
    virtual void unmount(CallVideoHost& host) = 0;
};

// The media of one tab's calls. One connection at a time; the event handler stays across
// connections. Failures are VelarinErrors whose description is the text to show; cancellation is a
// CancellationError.
class CallMediaSession {
public:
    using EventHandler = std::function<void(const CallMediaSessionEvent&)>;

    virtual ~CallMediaSession() = default;

    // Set once by the call service when it is built; none drops events.
    [[nodiscard]] const EventHandler& onEvent() const { return m_onEvent; }
    void setOnEvent(EventHandler handler) { m_onEvent = std::move(handler); }

    // The last catalogue known; afterwards DevicesChanged carries every change.
    [[nodiscard]] virtual CallDeviceCatalog devices() const = 0;
    // This computer's camera video while one is published.
    [[nodiscard]] virtual std::shared_ptr<CallVideoRenderSource> localVideoSource() const = 0;
    // The peer's camera video while one is subscribed.
    [[nodiscard]] virtual std::shared_ptr<CallVideoRenderSource> remoteVideoSource() const = 0;

    // Joins the room the grant names with frame encryption keyed by `mediaKey` (32 bytes),
    // publishing the microphone and, for video, the camera, on the preferred devices' selected ids.
    // Returning means joined; readiness comes later as Ready.
    virtual QCoro::Task<void> connect(CallJoinCredentials credentials, QByteArray mediaKey,
                                      CallState::Media media, CallDeviceState preferredDevices,
                                      std::stop_token stop = {}) = 0;
    // Leaves the room, if any, and drops the video sources. Never fails; delivers no event.
    virtual QCoro::Task<void> disconnect() = 0;
    // Each returns normally once the change has taken effect.
    virtual QCoro::Task<void> setMuted(bool muted, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> setCameraEnabled(bool enabled, std::stop_token stop = {}) = 0;
    // None leaves the choice to the session.
    virtual void selectMicrophone(std::optional<QString> id) = 0;
    virtual void selectSpeaker(std::optional<QString> id) = 0;
    virtual QCoro::Task<void> selectCamera(std::optional<QString> id, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> switchCamera(std::stop_token stop = {}) = 0;
    // Reads the devices again and delivers DevicesChanged with the new catalogue. Never fails.
    virtual void refreshDevices() = 0;

protected:
    // Hands one event to the handler, synchronously, on the calling (main) thread.
    void deliver(const CallMediaSessionEvent& event) const;

private:
    EventHandler m_onEvent;
};
