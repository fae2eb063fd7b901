/*
 * Works out which permissions block a call and gives each permission its text form. Only Denied
 * and Restricted block, so a permission never asked for does not.
 */
#include "calls/CallPermissionControlling.h"

namespace {

bool blocks(CallPermissionState::Status status) {
    return status == CallPermissionState::Status::Denied || status == CallPermissionState::Status::Restricted;
}

} // namespace

QString callPermissionRawValue(CallPermission permission) {
    switch (permission) {
    case CallPermission::Microphone:
        return QStringLiteral("microphone");
    case CallPermission::Camera:
        return QStringLiteral("camera");
    }
    return {};
}

QList<CallPermission> CallPermissionState::deniedPermissions(CallState::Media media) const {
    QList<CallPermission> denied;
    if (blocks(microphone)) {
        denied.append(CallPermission::Microphone);
    }
    // With both denied, a video call yields microphone then camera, any other call the microphone
    // alone.
    if (media == CallState::Media::Video && blocks(camera)) {
        denied.append(CallPermission::Camera);
    }
    return denied;
}
