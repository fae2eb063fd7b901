#include "calls/LinuxCallPermissionController.h"

#include "calls/CallDeviceInventory.h"
#include "core/Errors.h"

#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace {

using SettingsCommand = LinuxCallPermissionController::SettingsCommand;

// Each desktop's settings, as fixed commands; nothing of the user's reaches an argument.
QList<SettingsCommand> gnomeSettings(CallPermission permission) {
    switch (permission) {
    case CallPermission::Microphone:
        return {{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}}};
    case CallPermission::Camera:
        return {{QStringLiteral("gnome-control-center"), {QStringLiteral("camera")}}};
    }
    return {};
}

QList<SettingsCommand> kdeSettings(CallPermission permission) {
    if (permission != CallPermission::Microphone) {
        return {};
    }
    const QStringList module{QStringLiteral("kcm_pulseaudio")};
    return {{QStringLiteral("systemsettings"), module},
            {QStringLiteral("kcmshell6"), module},
            {QStringLiteral("kcmshell5"), module}};
}

// The mixer that any desktop may have; its fourth tab lists the inputs.
QList<SettingsCommand> mixerSettings(CallPermission permission) {
    if (permission != CallPermission::Microphone) {
        return {};
    }
    return {{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}}};
}

bool isKde(const QString& desktop) {
    const QStringList names = desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return std::any_of(names.begin(), names.end(), [](const QString& name) {
        return name.trimmed().compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0;
    });
}

CallPermissionState::Status access(bool refused) {
    return refused ? CallPermissionState::Status::Denied : CallPermissionState::Status::Allowed;
}

// Devices not listed yet are not known to be missing: a request lists them first. A listed device is
// one the user may open; with none listed, only a device the system keeps from the user is a refusal.
CallPermissionState presentDevices(const CallDeviceInventory& devices) {
    if (!devices.isListed()) {
        return CallPermissionState{CallPermissionState::Status::NotDetermined,
                                   CallPermissionState::Status::NotDetermined};
    }
    return CallPermissionState{access(devices.microphones().isEmpty() && devices.refusesMicrophones()),
                               access(devices.cameras().isEmpty() && devices.refusesCameras())};
}

} // namespace

LinuxCallPermissionController::LinuxCallPermissionController(
    std::shared_ptr<const CallDeviceInventory> devices, QString desktop, ProgramFinder find,
    DetachedStarter start)
    : m_devices(std::move(devices))
    , m_desktop(std::move(desktop))
    , m_find(find ? std::move(find)
                  : ProgramFinder([](const QString& name) { return QStandardPaths::findExecutable(name); }))
    , m_start(start ? std::move(start)
                    : DetachedStarter([](const QString& program, const QStringList& arguments) {
                          return QProcess::startDetached(program, arguments);
                      })) {
    Q_ASSERT(m_devices);
}

LinuxCallPermissionController::~LinuxCallPermissionController() = default;

CallPermissionState LinuxCallPermissionController::current() const {
    return presentDevices(*m_devices);
}

QCoro::Task<bool> LinuxCallPermissionController::request(CallState::Media media, std::stop_token stop) {
    if (stop.stop_requested()) {
        co_return false;
    }
    // The controller may be gone after the wait; the inventory is held.
    const std::shared_ptr<const CallDeviceInventory> devices = m_devices;
    if (!devices->isListed()) {
        try {
            auto listing = devices->whenListed(stop);
            co_await std::move(listing);
        } catch (const CancellationError&) {
            co_return false;
        }
    }
    co_return presentDevices(*devices).deniedPermissions(media).isEmpty();
}

void LinuxCallPermissionController::openSystemSettings(CallPermission permission) {
    const std::optional<SettingsCommand> command = settingsCommand(permission, m_desktop, m_find);
    if (command) {
        // A settings program that fails to start leaves nothing to tell: the button simply did not help.
        m_start(command->program, command->arguments);
    }
}

std::optional<LinuxCallPermissionController::SettingsCommand>
LinuxCallPermissionController::settingsCommand(CallPermission permission, const QString& desktop,
                                               const ProgramFinder& find) {
    QList<SettingsCommand> candidates;
    if (isKde(desktop)) {
        candidates << kdeSettings(permission) << gnomeSettings(permission);
    } else {
        candidates << gnomeSettings(permission) << kdeSettings(permission);
    }
    candidates << mixerSettings(permission);
    for (const SettingsCommand& candidate : std::as_const(candidates)) {
        const QString path = find(candidate.program);
        if (!path.isEmpty()) {
            return SettingsCommand{path, candidate.arguments};
        }
    }
    return std::nullopt;
}

QString LinuxCallPermissionController::currentDesktop() {
    // Only the one variable: every tab makes two controllers on the way to the first window, and a
    // copy of the whole environment for each was most of what a tab cost there.
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP");
}
