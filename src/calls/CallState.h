#pragma once

#include "calls/IncomingCallInvite.h"

#include <QUuid>

#include <optional>

// The least the shell needs of the state of a tab's call: its phase, id and media, and whether a
// call is under way.
struct CallState {
    enum class Phase {
        Idle,
        OutgoingRinging,
        IncomingRinging,
        Connecting,
        Connected,
        Reconnecting,
        Ended,
        Declined,
        Missed,
        Busy,
        Failed,
        PermissionDenied,
        Cancelled,
    };
    using Media = CallMedia;

    Phase phase = Phase::Idle;
    std::optional<QUuid> callID;
    Media media = Media::Audio;

    // Ringing in either direction, connecting, connected or reconnecting; never idle or ended.
    [[nodiscard]] bool isActive() const;

    friend bool operator==(const CallState&, const CallState&) = default;
};
