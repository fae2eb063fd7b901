/*
 * Turns a call's state into a description of the control bar: its layout, its buttons in display
 * order and whether the permission help shows. Nothing is stored and no widget is touched, so the
 * same arguments give the same bar. The phase picks the layout, and a phase that is neither idle,
 * ringing in nor terminal falls through to the in-call row. CallControlBarView rebuilds its
 * buttons only when the layout or the sequence of kinds differs from the last result, and
 * otherwise updates them in place.
 */
#include "calls/ui/CallControls.h"

#include "ui/Symbols.h"

namespace {

QString words(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QList<CallControl> inCallRow(const CallState& state, bool canControlMedia) {
    using Kind = CallControl::Kind;
    using Disc = CallControl::Disc;
    QList<CallControl> row;
    // Once the media are up the device lists are the ones the call was joined with: a computer
    // without a microphone (camera) takes part receiving only, and its button says so.
    const bool noMicrophone = canControlMedia && state.devices.microphones.isEmpty();
    const bool muted = state.isMuted;
    // Until the media can be controlled an empty list is not taken as a missing device: the button
    // keeps its usual caption, disabled. After that, "Нет микрофона" wins over the muted state.
    if (noMicrophone) {
        row.append({Kind::Microphone, words("Нет микрофона"), Symbols::micSlashFill, Disc::Warning, false});
    } else {
        row.append({Kind::Microphone, muted ? words("Включить звук") : words("Микрофон"),
                    muted ? Symbols::micSlashFill : Symbols::micFill, muted ? Disc::Warning : Disc::Neutral,
                    canControlMedia});
    }
    // Media not yet set compares unequal to Video, so such a call gets the three buttons of an
    // audio call instead of five.
    if (state.media == CallState::Media::Video) {
        const bool noCamera = canControlMedia && state.devices.cameras.isEmpty();
        const bool cameraOff = !state.isCameraEnabled;
        if (noCamera) {
            row.append({Kind::Camera, words("Нет камеры"), Symbols::videoSlashFill, Disc::Warning, false});
        } else {
            row.append({Kind::Camera, cameraOff ? words("Включить камеру") : words("Камера"),
                        cameraOff ? Symbols::videoSlashFill : Symbols::videoFill,
                        cameraOff ? Disc::Warning : Disc::Neutral, canControlMedia});
        }
        // Without a camera this button is disabled, not left out, so the kinds stay the same and
        // the view keeps its buttons.
        row.append({Kind::CameraSwitch, words("Сменить"), Symbols::arrowTriangle2CirclepathCamera,
                    Disc::Neutral, canControlMedia && !noCamera});
    }
    // The device menu and the end button work whatever the media: a call must always be endable.
    row.append({Kind::Devices, words("Устройства"), Symbols::sliderHorizontal3, Disc::Neutral, true});
    row.append({Kind::End, state.is<CallState::OutgoingRinging>() ? words("Отменить") : words("Завершить"),
                Symbols::phoneDownFill, Disc::Negative, true});
    return row;
}

} // namespace

// Must list each symbol inCallRow can use for the media, in both on and off states: the view
// prepares these while an incoming call rings.
QList<QLatin1StringView> CallControlBar::inCallSymbols(CallState::Media media) {
    QList<QLatin1StringView> symbols{Symbols::micFill, Symbols::micSlashFill, Symbols::sliderHorizontal3,
                                     Symbols::phoneDownFill};
    if (media == CallState::Media::Video) {
        symbols.append(
            {Symbols::videoFill, Symbols::videoSlashFill, Symbols::arrowTriangle2CirclepathCamera});
    }
    return symbols;
}

CallControlBar CallControlBar::of(const CallState& state, bool canControlMedia) {
    using Kind = CallControl::Kind;
    using Disc = CallControl::Disc;
    if (state.is<CallState::Idle>()) {
        return {};
    }
    if (state.is<CallState::IncomingRinging>()) {
        return {Layout::Answer,
                {{Kind::Decline, words("Отклонить"), Symbols::phoneDownFill, Disc::Negative, true},
                 {Kind::Accept, words("Ответить"), Symbols::phoneFill, Disc::Positive, true}}};
    }
    if (const auto* terminal = std::get_if<CallState::Terminal>(&state.phase)) {
        const bool denied = terminal->reason.kind == CallState::TerminalReason::Kind::PermissionDenied;
        return {Layout::Terminal, {}, denied};
    }
    return {Layout::InCall, inCallRow(state, canControlMedia)};
}

// Any status but Allowed counts as needing settings. With both denied, a video call gives
// microphone and camera, an audio call or unset media the microphone alone.
QList<CallPermission> CallControlBar::settingsFor(const CallPermissionState& permissions,
                                                  std::optional<CallState::Media> media) {
    using Status = CallPermissionState::Status;
    QList<CallPermission> settings;
    if (permissions.microphone != Status::Allowed) {
        settings.append(CallPermission::Microphone);
    }
    if (media == CallState::Media::Video && permissions.camera != Status::Allowed) {
        settings.append(CallPermission::Camera);
    }
    return settings;
}
