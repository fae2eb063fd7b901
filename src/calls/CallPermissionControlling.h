#pragma once

#include "calls/core/CallState.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <stop_token>

// What a call needs the user's leave for.
enum class CallPermission { Microphone, Camera };

// "microphone" / "camera".
[[nodiscard]] QString callPermissionRawValue(CallPermission permission);

// Camera and microphone access as last read.
struct CallPermissionState {
    enum class Status {
        NotDetermined, // never asked
        Allowed,
        Denied,     // the user refused
        Restricted, // the system does not let the user allow it
    };

    Status microphone = Status::NotDetermined;
    Status camera = Status::NotDetermined;

    // What blocks a call of `media`, in this order: the microphone when denied or restricted, then,
    // for video only, the camera when denied or restricted. Never-asked and allowed never block.
    [[nodiscard]] QList<CallPermission> deniedPermissions(CallState::Media media) const;

    friend bool operator==(const CallPermissionState&, const CallPermissionState&) = default;
};

// Reads and requests camera and microphone access for calls; used on the main thread by the call
// service.
class CallPermissionControlling {
public:
    virtual ~CallPermissionControlling() = default;

    // Access at the moment of reading; never cached.
    [[nodiscard]] virtual CallPermissionState current() const = 0;
    // Asks for what a call of `media` needs (the microphone first; the camera only for video and only
    // when the microphone was granted) and waits for the answer. Never fails: refused, impossible and
    // cancelled are all false.
    virtual QCoro::Task<bool> request(CallState::Media media, std::stop_token stop = {}) = 0;
    // Brings up where the user can change `permission`, and returns at once.
    virtual void openSystemSettings(CallPermission permission) = 0;
};
