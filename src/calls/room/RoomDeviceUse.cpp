/*
 * Turns the lifetime of Hold objects into opening and closing of the device streams, by a count
 * that rises in hold() and falls in each Hold's destructor.
 */
#include "calls/room/RoomDeviceUse.h"

#include "calls/media/RoomClient.h"

RoomDeviceUse::Hold::Hold(std::shared_ptr<RoomDeviceUse> use)
    : m_use(std::move(use)) {}

// The member pointer is dropped only after this body, so the counter is still alive while
// release() runs, even for the last Hold.
RoomDeviceUse::Hold::~Hold() {
    m_use->release();
}

RoomDeviceUse::RoomDeviceUse(RoomMediaDevices& devices)
    : m_devices(&devices) {}

std::shared_ptr<RoomDeviceUse> RoomDeviceUse::over(RoomMediaDevices& devices) {
    // hold() calls shared_from_this(), which needs a shared owner; the private constructor leaves
    // this as the way to get one.
    return std::shared_ptr<RoomDeviceUse>(new RoomDeviceUse(devices));
}

std::unique_ptr<RoomDeviceUse::Hold> RoomDeviceUse::hold() {
    // The count moves even when the devices are gone, so holds and releases stay paired.
    if (m_holders++ == 0 && m_devices) {
        m_devices->openStreams();
    }
    return std::unique_ptr<Hold>(new Hold(shared_from_this()));
}

void RoomDeviceUse::release() {
    if (--m_holders == 0 && m_devices) {
        m_devices->closeStreams();
    }
}
