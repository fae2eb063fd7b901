/*
 * Wraps a shared room factory so that one tab can be shown no cameras while others still see them.
 * setAbsent() edits a set of tab titles, and roomsFor() gives the wrapper a predicate that looks
 * up the tab's title in that same set. Rooms, audio devices and audio choices pass straight
 * through to the shared factory.
 */
#include "dev/launcher/DevelopmentTabCameras.h"

namespace devlauncher {

namespace {

class TabRoomDevices final : public RoomMediaDevices {
public:
    TabRoomDevices(RoomMediaDevices& devices, std::function<bool()> cameraAbsent)
        : m_devices(devices)
        , m_cameraAbsent(std::move(cameraAbsent)) {
        // Signals are chained to this object's own, so listeners connected to the wrapper hear the
        // shared devices' changes. The connections end with the wrapper.
        QObject::connect(&devices, &RoomMediaDevices::audioDevicesChanged, this,
                         &RoomMediaDevices::audioDevicesChanged);
        QObject::connect(&devices, &RoomMediaDevices::camerasChanged, this,
                         &RoomMediaDevices::camerasChanged);
        // Another tab's choice of microphone or speaker is this tab's too.
        QObject::connect(&devices, &RoomMediaDevices::currentAudioChanged, this,
                         &RoomMediaDevices::currentAudioChanged);
    }

    [[nodiscard]] QList<CallMediaDevice> audioInputs() const override { return m_devices.audioInputs(); }
    [[nodiscard]] QList<CallMediaDevice> audioOutputs() const override { return m_devices.audioOutputs(); }
    [[nodiscard]] std::optional<QString> currentAudioInput() const override {
        return m_devices.currentAudioInput();
    }
    [[nodiscard]] std::optional<QString> currentAudioOutput() const override {
        return m_devices.currentAudioOutput();
    }
    void setCurrentAudioInput(const QString& id) override { m_devices.setCurrentAudioInput(id); }
    void setCurrentAudioOutput(const QString& id) override { m_devices.setCurrentAudioOutput(id); }
    // The predicate is asked on every call, so a changed flag or tab title shows in the next
    // listing. setAbsent() emits no camerasChanged, so a list fetched earlier stays as it was.
    [[nodiscard]] QList<CallMediaDevice> cameras() const override {
        return m_cameraAbsent() ? QList<CallMediaDevice>{} : m_devices.cameras();
    }

private:
    // Not owned: TabRoomClients holds the factory that these devices come from.
    RoomMediaDevices& m_devices;
    const std::function<bool()> m_cameraAbsent;
};

// The rooms come from the shared factory, which opens and closes the shared devices' streams.
class TabRoomClients final : public RoomClientFactory {
public:
    TabRoomClients(std::shared_ptr<RoomClientFactory> rooms, std::function<bool()> cameraAbsent)
        : m_rooms(std::move(rooms))
        , m_devices(m_rooms->devices(), std::move(cameraAbsent)) {}

    [[nodiscard]] RoomMediaDevices& devices() override { return m_devices; }
    [[nodiscard]] std::shared_ptr<RoomClient> makeRoom(const RoomOptions& options) override {
        return m_rooms->makeRoom(options);
    }

private:
    // Must stay declared before m_devices, whose initializer reads m_rooms. Destruction runs in
    // reverse, so the wrapper goes while this reference to the factory is still held.
    const std::shared_ptr<RoomClientFactory> m_rooms;
    TabRoomDevices m_devices;
};

} // namespace

void DevelopmentTabCameras::setAbsent(const QString& tabTitle, bool absent) {
    if (absent) {
        m_absent->insert(tabTitle);
    } else {
        m_absent->remove(tabTitle);
    }
}

std::shared_ptr<RoomClientFactory> DevelopmentTabCameras::roomsFor(std::shared_ptr<RoomClientFactory> rooms,
                                                                   std::function<QString()> tabTitle) const {
    // The lambda copies the shared pointer to the set instead of capturing this, so it stays valid
    // after this object is gone. With an empty title function, the tab counts as having its
    // cameras.
    return std::make_shared<TabRoomClients>(std::move(rooms),
                                            [absent = m_absent, tabTitle = std::move(tabTitle)] {
                                                return tabTitle && absent->contains(tabTitle());
                                            });
}

} // namespace devlauncher
