#pragma once

#include <QObject>

#include <memory>

class AccountTabs;
class AppearanceController;
class CallWindowRouter;
class CallbackChannel;
class MainWindow;
class NotificationController;
class PortalColorScheme;
class ProductionServices;
class SessionFactory;
class SettingsWindow;
class UpdateController;

// The running application: the process-wide services, the account tabs and the windows, made once
// and kept until the process ends. In order: the update controller, the appearance, the
// notification controller, the tabs (restored from the catalogue, no network), then the windows.
// Nothing is shown until show(); the tabs start when the main window first shows.
class VelarinApplication final : public QObject {
    Q_OBJECT
public:
    // Needs a running QApplication. Sets the application's style and palette.
    explicit VelarinApplication(QObject* parent = nullptr);
    ~VelarinApplication() override;

    void show();

    [[nodiscard]] MainWindow& mainWindow() const { return *m_mainWindow; }
    [[nodiscard]] AccountTabs& accounts() const { return *m_accounts; }
    [[nodiscard]] AppearanceController& appearance() const { return *m_appearance; }
    [[nodiscard]] CallWindowRouter& callWindows() const { return *m_callWindows; }

private:
    void presentProfile(const class QUuid& tabID, bool openCallWindow);

    std::unique_ptr<ProductionServices> m_production;
    std::unique_ptr<SessionFactory> m_sessions;
    std::unique_ptr<CallbackChannel> m_channel;
    std::unique_ptr<UpdateController> m_updater;
    std::unique_ptr<PortalColorScheme> m_systemScheme;
    std::unique_ptr<AppearanceController> m_appearance;
    std::unique_ptr<NotificationController> m_notifications;
    std::unique_ptr<AccountTabs> m_accounts;
    std::unique_ptr<CallWindowRouter> m_callWindows;
    std::unique_ptr<SettingsWindow> m_settings;
    std::unique_ptr<MainWindow> m_mainWindow;
};
