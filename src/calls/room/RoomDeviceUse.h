#pragma once

#include <QPointer>

#include <memory>

class RoomMediaDevices;

// Counts the rooms whose media are live over one set of devices: the first to hold opens the
// microphone and speaker streams, the last to let go closes them, so the system shows no capture or
// playback of ours between calls. Main thread.
class RoomDeviceUse final : public std::enable_shared_from_this<RoomDeviceUse> {
public:
    // Held by one room from its join until it leaves or is lost.
    class Hold {
    public:
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        friend class RoomDeviceUse;
        explicit Hold(std::shared_ptr<RoomDeviceUse> use);
        const std::shared_ptr<RoomDeviceUse> m_use;
    };

    // A hold may outlive the devices (a room left behind after its factory went): it then closes
    // nothing.
    [[nodiscard]] static std::shared_ptr<RoomDeviceUse> over(RoomMediaDevices& devices);

    [[nodiscard]] std::unique_ptr<Hold> hold();
    [[nodiscard]] int holders() const { return m_holders; }

private:
    explicit RoomDeviceUse(RoomMediaDevices& devices);
    void release();

    const QPointer<RoomMediaDevices> m_devices;
    int m_holders = 0;
};
