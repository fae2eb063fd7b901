#pragma once

#include "calls/CallPermissionControlling.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class CallDeviceInventory;

// Camera and microphone access on a desktop that grants every application every device it lets the
// user open. A device the system has but will not open for this user (its node is not accessible)
// reads as denied, so the call is refused with the usual help. A device that is missing is no
// refusal: the call goes on without it, receiving only, and the device lists say what is missing.
// Nothing is ever asked. The settings buttons open the desktop's own sound or camera settings when a
// known settings program is installed, and do nothing otherwise.
class LinuxCallPermissionController final : public CallPermissionControlling {
public:
    // A settings program and its fixed arguments.
    struct SettingsCommand {
        QString program;
        QStringList arguments;
        friend bool operator==(const SettingsCommand&, const SettingsCommand&) = default;
    };
    // A program name → its absolute path on PATH, or empty.
    using ProgramFinder = std::function<QString(const QString& name)>;
    // Starts a program detached; false when it did not start.
    using DetachedStarter = std::function<bool(const QString& program, const QStringList& arguments)>;

    // `desktop` is the session's desktop names as XDG_CURRENT_DESKTOP gives them ("GNOME",
    // "KDE", "ubuntu:GNOME"); the finder and starter default to PATH lookup and a detached process.
    explicit LinuxCallPermissionController(std::shared_ptr<const CallDeviceInventory> devices,
                                           QString desktop = currentDesktop(), ProgramFinder find = {},
                                           DetachedStarter start = {});
    ~LinuxCallPermissionController() override;

    [[nodiscard]] CallPermissionState current() const override;
    // True unless the system refuses a device the media needs; asks nobody.
    QCoro::Task<bool> request(CallState::Media media, std::stop_token stop = {}) override;
    void openSystemSettings(CallPermission permission) override;

    // The settings to open for `permission`: the current desktop's own program first, then the
    // others known, each only when installed; none when none is.
    [[nodiscard]] static std::optional<SettingsCommand>
    settingsCommand(CallPermission permission, const QString& desktop, const ProgramFinder& find);
    [[nodiscard]] static QString currentDesktop();

private:
    const std::shared_ptr<const CallDeviceInventory> m_devices;
    const QString m_desktop;
    const ProgramFinder m_find;
    const DetachedStarter m_start;
};
