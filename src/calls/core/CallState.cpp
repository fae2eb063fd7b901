/*
 * Computes the next state of a call from the current state and one event. reducing() copies the
 * state and sorts the event through checks in a fixed order: device events, then Reset, then the
 * idle phase, then events that must be dropped. What is left goes to transition(), which matches
 * the event against the phase and edits the copy. begin() fills in the fields of a new call, and
 * terminate() writes the final phase. The order matters, because transition() relies on getting an
 * active phase and an event that carries the state's own call id.
 */
#include "calls/core/CallState.h"

#include <type_traits>
#include <utility>

namespace {

// Merges several lambdas into one visitor with an overload per event type. With no catch-all
// lambda in the set, an event type left out of the table stops the build.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Returns a reference into `devices`, so callers edit the list in place. Microphone leaves the
// switch for the final return, which gives every path a result.
QStringList& deviceList(CallDeviceState& devices, CallState::DeviceKind kind) {
    switch (kind) {
    case CallState::DeviceKind::Speaker:
        return devices.speakers;
    case CallState::DeviceKind::Camera:
        return devices.cameras;
    case CallState::DeviceKind::Microphone:
        break;
    }
    return devices.microphones;
}

std::optional<QString>& selectedDevice(CallDeviceState& devices, CallState::DeviceKind kind) {
    switch (kind) {
    case CallState::DeviceKind::Speaker:
        return devices.selectedSpeakerID;
    case CallState::DeviceKind::Camera:
        return devices.selectedCameraID;
    case CallState::DeviceKind::Microphone:
        break;
    }
    return devices.selectedMicrophoneID;
}

// A removed selected device hands the selection to the first one left, so the call keeps a device
// of that kind whenever one exists.
void removeDevice(CallDeviceState& devices, CallState::DeviceKind kind, const QString& id) {
    QStringList& list = deviceList(devices, kind);
    // With cameras [a, b] and a selected, removing a leaves [b] and selects b; removing b then
    // empties both the list and the selection.
    list.removeAll(id);
    std::optional<QString>& selected = selectedDevice(devices, kind);
    // An unset selection never equals an id, so it stays unset when some other device goes away.
    if (selected == id) {
        selected = list.isEmpty() ? std::nullopt : std::optional<QString>(list.constFirst());
    }
}

// Works for both Start and Incoming, which share these field names. The devices are left alone, so
// a selection made before the call carries into it.
template <class E>
void begin(CallState& state, const E& event, CallState::Direction direction, CallState::Phase phase) {
    state.callID = event.callID;
    state.peerID = event.peerID;
    state.peerName = event.peerName;
    state.media = event.media;
    state.direction = direction;
    state.phase = std::move(phase);
    state.isMuted = false;
    state.isCameraEnabled = event.media == CallState::Media::Video;
    state.error = std::nullopt;
}

// Ends the call without a message. The call id and peer stay in place, so a later Reset can still
// be matched to this call.
void terminate(CallState& state, CallState::TerminalReason::Kind kind) {
    state.phase = CallState::Terminal{{kind, std::nullopt}};
}

// The transition table for a state in an active phase and an event of its own call.
void transition(CallState& state, const CallState::Event::Value& event) {
    using Kind = CallState::TerminalReason::Kind;
    using E = CallState::Event;
    // The phase is read once, before any handler assigns a new one.
    const bool outgoingRinging = state.is<CallState::OutgoingRinging>();
    const bool incomingRinging = state.is<CallState::IncomingRinging>();
    const bool connecting = state.is<CallState::Connecting>();
    std::visit(Overloaded{
                   [&](const E::Accept&) {
                       // Only an incoming call that still rings can be accepted; a repeated Accept
                       // finds Connecting and changes nothing.
                       if (incomingRinging) {
                           state.phase = CallState::Connecting{};
                       }
                   },
                   [&](const E::ConnectingEvent&) {
                       if (outgoingRinging || incomingRinging) {
                           state.phase = CallState::Connecting{};
                       }
                   },
                   [&](const E::ConnectedEvent& e) {
                       // The first connection fixes the start date; later ones while connected do not move
                       // it.
                       if (outgoingRinging || connecting) {
                           state.phase = CallState::Connected{e.startedAt};
                       }
                   },
                   [&](const E::ReconnectingEvent&) {
                       if (const auto* connected = std::get_if<CallState::Connected>(&state.phase)) {
                           // The new phase is fully built from the old start date before the
                           // assignment destroys the value `connected` points to.
                           state.phase = CallState::Reconnecting{connected->startedAt};
                       }
                   },
                   [&](const E::Reconnected&) {
                       if (const auto* reconnecting = std::get_if<CallState::Reconnecting>(&state.phase)) {
                           state.phase = CallState::Connected{reconnecting->startedAt};
                       }
                   },
                   [&](const E::Decline&) {
                       // A call that is already connected cannot be declined; it finishes through
                       // the end events or a failure.
                       if (outgoingRinging || incomingRinging || connecting) {
                           terminate(state, Kind::Declined);
                       }
                   },
                   [&](const E::Cancel&) {
                       // Incoming ringing is left out: cancelling applies to the calling side or
                       // to a call being set up.
                       if (outgoingRinging || connecting) {
                           terminate(state, Kind::Cancelled);
                       }
                   },
                   [&](const E::LocalEnd&) { terminate(state, Kind::Ended); },
                   [&](const E::RemoteEnd&) { terminate(state, Kind::Ended); },
                   [&](const E::RemoteBusy&) { terminate(state, Kind::Busy); },
                   [&](const E::Missed&) { terminate(state, Kind::Missed); },
                   [&](const E::PermissionDenied&) { terminate(state, Kind::PermissionDenied); },
                   [&](const E::Failed& e) {
                       // The message is stored twice, in the state's error and in the terminal
                       // reason, so either can be read alone.
                       state.error = e.message;
                       state.phase = CallState::Terminal{CallState::TerminalReason::failed(e.message)};
                   },
                   [&](const E::SetMuted& e) { state.isMuted = e.muted; },
                   [&](const E::SetCameraEnabled& e) {
                       // An audio call keeps its camera off even when the event asks for it to be
                       // enabled.
                       state.isCameraEnabled = e.enabled && state.media == CallState::Media::Video;
                   },
                   [&](const E::SelectDevice& e) { selectedDevice(state.devices, e.kind) = e.id; },
                   // Handled before the table, or never reaching it.
                   [](const E::Start&) {},
                   [](const E::Incoming&) {},
                   [](const E::Devices&) {},
                   [](const E::DeviceRemoved&) {},
                   [](const E::Reset&) {},
               },
               event);
}

} // namespace

std::optional<CallState::Media> CallState::mediaFromRawValue(QStringView raw) {
    // The match is exact and case-sensitive, so "Audio" gives none.
    if (raw == u"audio") {
        return Media::Audio;
    }
    if (raw == u"video") {
        return Media::Video;
    }
    return std::nullopt;
}

QString CallState::rawValue(Media media) {
    return media == Media::Video ? QStringLiteral("video") : QStringLiteral("audio");
}

std::optional<QUuid> CallState::Event::callID() const {
    return std::visit(
        [](const auto& event) -> std::optional<QUuid> {
            using T = std::decay_t<decltype(event)>;
            // These two types have no callID member. The compile-time branch keeps the access
            // below from being built for them.
            if constexpr (std::is_same_v<T, Devices> || std::is_same_v<T, DeviceRemoved>) {
                return std::nullopt;
            } else {
                return event.callID;
            }
        },
        value);
}

CallState CallState::reducing(const Event& event) const {
    CallState next = *this;
    // Device lists follow the hardware whatever the call is doing.
    if (const auto* devices = std::get_if<Event::Devices>(&event.value)) {
        // Replaces the lists and the selections together.
        next.devices = devices->devices;
        return next;
    }
    if (const auto* removed = std::get_if<Event::DeviceRemoved>(&event.value)) {
        removeDevice(next.devices, removed->kind, removed->id);
        return next;
    }
    const std::optional<QUuid> eventCallID = event.callID();
    if (std::holds_alternative<Event::Reset>(event.value)) {
        // A Reset naming another call is ignored, so a late one cannot wipe a newer call. A
        // matching one works in any phase and returns every field to its default, the device lists
        // included.
        if (callID && callID == eventCallID) {
            next = CallState{};
        }
        // Every path returns `next` itself, so it is built in place rather than moved out.
        return next;
    }
    // Idle holds no call id to compare with, so it is settled here; events other than Start and
    // Incoming leave it unchanged.
    if (is<Idle>()) {
        if (const auto* start = std::get_if<Event::Start>(&event.value)) {
            begin(next, *start, Direction::Outgoing, OutgoingRinging{});
        } else if (const auto* incoming = std::get_if<Event::Incoming>(&event.value)) {
            begin(next, *incoming, Direction::Incoming, IncomingRinging{});
        }
        return next;
    }
    // One call at a time: a second ringing call never replaces the current one, finished or not.
    if (std::holds_alternative<Event::Incoming>(event.value) || callID != eventCallID || is<Terminal>()) {
        return next;
    }
    transition(next, event.value);
    return next;
}

bool CallState::isActive() const {
    return is<OutgoingRinging>() || is<IncomingRinging>() || is<Connecting>() || is<Connected>() ||
           is<Reconnecting>();
}
