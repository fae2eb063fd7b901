/*
 * Defines the values that describe a call and the events that change it. A caller wraps an event
 * case in Event and passes it to reducing(), which answers with a new CallState. Phase and
 * Event::Value are variants, so data such as a start date exists only in the cases that need it.
 * The call fields outside the phase are filled when a call starts and stay readable after it ends,
 * until a Reset. Equality is defined all the way down, so whole states can be compared.
 */
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <variant>

// Available and selected media devices, by identifier, in the order the media layer lists them.
struct CallDeviceState {
    QStringList microphones;
    QStringList speakers;
    QStringList cameras;
    // Unset means that no device of this kind is selected.
    std::optional<QString> selectedMicrophoneID;
    std::optional<QString> selectedSpeakerID;
    std::optional<QString> selectedCameraID;

    // The lists compare in order, so the same devices listed differently count as a change.
    friend bool operator==(const CallDeviceState&, const CallDeviceState&) = default;
};

// The whole visible state of the one call a tab can have, as a plain value. reducing() is pure: no
// clock, no I/O; an event that does not fit the state returns it unchanged.
struct CallState {
    enum class Media { Audio, Video };
    enum class Direction { Outgoing, Incoming };
    enum class DeviceKind { Microphone, Speaker, Camera };

    // "audio" / "video"; anything else gives none.
    [[nodiscard]] static std::optional<Media> mediaFromRawValue(QStringView raw);
    [[nodiscard]] static QString rawValue(Media media);

    // Says why a call finished. It lives inside the Terminal phase, so a running call has no
    // reason at all.
    struct TerminalReason {
        enum class Kind { Declined, Ended, Missed, Busy, PermissionDenied, Cancelled, Failed };
        Kind kind = Kind::Ended;
        std::optional<QString> message; // only for Failed

        // The message may be none, for a failure that comes without text.
        [[nodiscard]] static TerminalReason failed(std::optional<QString> message) {
            return {Kind::Failed, std::move(message)};
        }
        friend bool operator==(const TerminalReason&, const TerminalReason&) = default;
    };

    // Phases; Connected and Reconnecting carry the start date, Terminal its reason.
    struct Idle {
        // Phases without data still need equality, because comparing two Phase variants compares
        // the cases they hold.
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct OutgoingRinging {
        friend bool operator==(const OutgoingRinging&, const OutgoingRinging&) = default;
    };
    struct IncomingRinging {
        friend bool operator==(const IncomingRinging&, const IncomingRinging&) = default;
    };
    struct Connecting {
        friend bool operator==(const Connecting&, const Connecting&) = default;
    };
    struct Connected {
        // Handed to Reconnecting and back, so a dropped connection does not restart the call's
        // time.
        QDateTime startedAt;
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    struct Reconnecting {
        QDateTime startedAt;
        friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
    };
    struct Terminal {
        TerminalReason reason;
        friend bool operator==(const Terminal&, const Terminal&) = default;
    };
    using Phase =
        std::variant<Idle, OutgoingRinging, IncomingRinging, Connecting, Connected, Reconnecting, Terminal>;

    // The 21 events; the call id is the same UUID as callID.
    struct Event {
        struct Start {
            QUuid callID;
            QUuid peerID;
            QString peerName;
            Media media = Media::Audio;
            friend bool operator==(const Start&, const Start&) = default;
        };
        struct Incoming {
            QUuid callID;
            QUuid peerID;
            QString peerName;
            Media media = Media::Audio;
            friend bool operator==(const Incoming&, const Incoming&) = default;
        };
// Stamps out the events that carry only a call id. A new one also needs a place in Value and a
// handler in transition(), or the visit there no longer compiles.
#define VELARIN_CALL_EVENT(Name)                                                                             \
    struct Name {                                                                                            \
        QUuid callID;                                                                                        \
        friend bool operator==(const Name&, const Name&) = default;                                          \
    }
        VELARIN_CALL_EVENT(Accept);
        VELARIN_CALL_EVENT(ConnectingEvent);
        VELARIN_CALL_EVENT(ReconnectingEvent);
        VELARIN_CALL_EVENT(Reconnected);
        VELARIN_CALL_EVENT(Decline);
        VELARIN_CALL_EVENT(Cancel);
        VELARIN_CALL_EVENT(LocalEnd);
        VELARIN_CALL_EVENT(RemoteEnd);
        VELARIN_CALL_EVENT(RemoteBusy);
        VELARIN_CALL_EVENT(Missed);
        VELARIN_CALL_EVENT(PermissionDenied);
        VELARIN_CALL_EVENT(Reset);
#undef VELARIN_CALL_EVENT
        // Carries the start date from outside, which is how reducing() does without a clock.
        struct ConnectedEvent {
            QUuid callID;
            QDateTime startedAt;
            friend bool operator==(const ConnectedEvent&, const ConnectedEvent&) = default;
        };
        struct Failed {
            QUuid callID;
            std::optional<QString> message;
            friend bool operator==(const Failed&, const Failed&) = default;
        };
        struct SetMuted {
            QUuid callID;
            bool muted = false;
            friend bool operator==(const SetMuted&, const SetMuted&) = default;
        };
        struct SetCameraEnabled {
            QUuid callID;
            bool enabled = false;
            friend bool operator==(const SetCameraEnabled&, const SetCameraEnabled&) = default;
        };
        // A complete snapshot: its selections overwrite the current ones too. It has no call id
        // because it applies in every phase, even Idle.
        struct Devices {
            CallDeviceState devices;
            friend bool operator==(const Devices&, const Devices&) = default;
        };
        // Changes the selection for the call it names; an id of none clears the selection of that
        // kind. The device lists are not touched.
        struct SelectDevice {
            QUuid callID;
            DeviceKind kind = DeviceKind::Microphone;
            std::optional<QString> id;
            friend bool operator==(const SelectDevice&, const SelectDevice&) = default;
        };
        // Takes one device out of its list whatever the phase, and may move the selection to
        // another device.
        struct DeviceRemoved {
            DeviceKind kind = DeviceKind::Microphone;
            QString id;
            friend bool operator==(const DeviceRemoved&, const DeviceRemoved&) = default;
        };

        using Value = std::variant<Start, Incoming, Accept, ConnectingEvent, ConnectedEvent,
                                   ReconnectingEvent, Reconnected, Decline, Cancel, LocalEnd, RemoteEnd,
                                   RemoteBusy, Missed, PermissionDenied, Failed, SetMuted, SetCameraEnabled,
                                   Devices, SelectDevice, DeviceRemoved, Reset>;
        Value value;

        // Implicit, so a case such as Event::Accept can be passed straight to reducing(). A type
        // that Value cannot hold fails to compile.
        template <class T>
        Event(T event) // NOLINT(google-explicit-constructor): events are written as their case
            : value(std::move(event)) {}

        // The event's call id; none for Devices and DeviceRemoved.
        [[nodiscard]] std::optional<QUuid> callID() const;
        friend bool operator==(const Event&, const Event&) = default;
    };

    // A default-built state is idle, with no call id, peer, direction or media.
    Phase phase = Idle{};
    // Set with the peer, direction and media when a call begins. Events carrying another id are
    // then ignored.
    std::optional<QUuid> callID;
    std::optional<QUuid> peerID;
    std::optional<QString> peerName;
    std::optional<Direction> direction;
    std::optional<Media> media;
    bool isMuted = false;
    // Under reducing() this is true only for video calls: it starts as true for them and stays
    // false for audio.
    bool isCameraEnabled = false;
    CallDeviceState devices;
    // Set by a Failed event and cleared when the next call begins or on Reset.
    std::optional<QString> error;

    // The next state; this one is left as it is. Never fails.
    [[nodiscard]] CallState reducing(const Event& event) const;
    // Ringing either way, connecting, connected or reconnecting.
    [[nodiscard]] bool isActive() const;

    // P must be one of the types in Phase; anything else is a compile error.
    template <class P>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<P>(phase);
    }

    // An ignored event yields an equal state, so comparing before and after shows whether anything
    // changed.
    friend bool operator==(const CallState&, const CallState&) = default;
};
