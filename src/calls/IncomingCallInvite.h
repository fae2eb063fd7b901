#pragma once

#include <QString>
#include <QUuid>

// The media of a call; the raw values on the wire are "audio" and "video".
enum class CallMedia { Audio, Video };

// A call that rings for this user, as the call service hands it to the tab's incoming-call
// notifier. Only the fields the notification reads so far; the call layer adds the rest.
struct IncomingCallInvite {
    QUuid callID;
    QString peerName; // the caller's display name as the call service resolved it
    CallMedia media = CallMedia::Audio;
};
