#pragma once

#include "platform/CallbackChannel.h"
#include "platform/LocalNotificationCenter.h"
#include "shell/SessionFactory.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class AccountScreens;
class AccountTabs;
class AppearanceController;
class ApplicationActivity;
class CallWindowRouter;
class MainWindow;
class NotificationController;
class PortalColorScheme;
class ProductionServices;
class SettingsWindow;
class UpdateController;

// The running application: the process-wide services, the account tabs and the windows, made once
// and kept until the process ends. In order: the update controller, the appearance, the
// notification controller, the tabs (restored from the catalogue, no network), then the windows.
// Nothing is shown until show(); the tabs start when the main window first shows, and the callback
// channel takes the browser's callbacks and the requests of the program's further starts from the
// first show() on.
class VelarinApplication final : public QObject {
    Q_OBJECT
public:
    // What the application runs on. Every part left empty is the desktop's own; a launcher that
    // runs the application against another service (or a test) fills in its own.
    struct Options {
        // The process-wide services (clock, user defaults, keychain, browser, callback router,
        // networking). What they point at outlives the application.
        std::optional<SessionFactory::Services> services;
        // The local socket that the browser's callbacks arrive on.
        QString callbackChannelName;
        // The channel, its name claimed already by whoever starts the application before anything of
        // the profile is read; else one on `callbackChannelName` claims it as the window shows.
        std::unique_ptr<CallbackChannel> callbackChannel;
        // Where local notifications go; the desktop's notification service when absent.
        std::unique_ptr<LocalNotificationCenter> notificationCenter;
        // The windows' screens; stand-in pages when absent. Outlives the application.
        AccountScreens* screens = nullptr;
    };

    // Needs a running QApplication. Sets the application's style and palette.
    explicit VelarinApplication(QObject* parent = nullptr);
    explicit VelarinApplication(Options options, QObject* parent = nullptr);
    ~VelarinApplication() override;

    void show();

    [[nodiscard]] MainWindow& mainWindow() const { return *m_mainWindow; }
    [[nodiscard]] SettingsWindow& settingsWindow() const { return *m_settings; }
    [[nodiscard]] AccountTabs& accounts() const { return *m_accounts; }
    [[nodiscard]] AppearanceController& appearance() const { return *m_appearance; }
    [[nodiscard]] CallWindowRouter& callWindows() const { return *m_callWindows; }
    [[nodiscard]] NotificationController& notifications() const { return *m_notifications; }
    [[nodiscard]] CallbackChannel& callbackChannel() const { return *m_channel; }
    [[nodiscard]] const SessionFactory& sessions() const { return *m_sessions; }

private:
    void presentProfile(const class QUuid& tabID, bool openCallWindow);
    // Brings the main window forward; a desktop's activation token lets its compositor do so.
    void presentMainWindow(const QString& activationToken);

    std::unique_ptr<ProductionServices> m_production;
    std::unique_ptr<ApplicationActivity> m_activity;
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
