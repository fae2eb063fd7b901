#pragma once

#include <QObject>

#include <memory>

class UpdateBackend;

// The program's one contact with the self-update mechanism: starts it at launch (automatic checks
// and downloads every 1800 s, one background check at once), offers user-initiated checks and
// republishes whether an update was found. No requests and no interface of its own.
class UpdateController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)

public:
    explicit UpdateController(std::unique_ptr<UpdateBackend> backend, QObject* parent = nullptr);
    ~UpdateController() override;

    [[nodiscard]] bool updateAvailable() const { return m_updateAvailable; }
    // The backend's own flag, read at every call and never cached.
    [[nodiscard]] bool canCheckForUpdates() const;
    // The menu item and the settings window's check button.
    void checkForUpdates();
    // The tabs window's update button: the same user-initiated check.
    void installAvailableUpdate();

Q_SIGNALS:
    void updateAvailableChanged();

private:
    void setUpdateAvailable(bool available);

    const std::unique_ptr<UpdateBackend> m_backend;
    bool m_updateAvailable = false;
};
