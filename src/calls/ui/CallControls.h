#pragma once

#include "calls/CallPermissionControlling.h"
#include "calls/core/CallState.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>

// Which controls the call window's control bar shows for a call, with their captions, symbols,
// disc colours and whether they take clicks: a pure rule, checked without a window.
struct CallControl {
    enum class Kind { Microphone, Camera, CameraSwitch, Devices, End, Decline, Accept };
    enum class Disc {
        Neutral,  // white at 18 %
        Warning,  // orange: the microphone or camera is off
        Negative, // red: ends or declines the call
        Positive, // green: answers it
    };

    Kind kind = Kind::End;
    QString title;
    QLatin1StringView symbol;
    Disc disc = Disc::Neutral;
    bool enabled = true;

    friend bool operator==(const CallControl&, const CallControl&) = default;
};

struct CallControlBar {
    enum class Layout {
        None,     // idle: nothing under the warning
        Answer,   // incoming ringing: decline and answer
        InCall,   // ringing out, connecting, connected, reconnecting
        Terminal, // the permission help when access was denied, then "Закрыть"
    };

    Layout layout = Layout::None;
    QList<CallControl> buttons; // in order, left to right
    bool permissionHelp = false;

    // The bar of `state`; `canControlMedia` enables the microphone and the camera buttons.
    [[nodiscard]] static CallControlBar of(const CallState& state, bool canControlMedia);
    // Every symbol the in-call row of a call of `media` can show, whatever its devices and mute.
    [[nodiscard]] static QList<QLatin1StringView> inCallSymbols(CallState::Media media);
    // The settings the permission help offers: the microphone's unless it is allowed, and for a video
    // call the camera's unless it is allowed.
    [[nodiscard]] static QList<CallPermission> settingsFor(const CallPermissionState& permissions,
                                                           std::optional<CallState::Media> media);
};
