#include "windows/VelarinApplication.h"

#include "calls/CallNotificationBus.h"
#include "chat/media/bubbles/ChatBubbleMediaViews.h"
#include "chat/media/playback/ChatMediaPlayer.h"
#include "platform/BrowserCallbackRouter.h"
#include "platform/CallbackChannel.h"
#include "platform/FileOpener.h"
#include "platform/FreedesktopNotifications.h"
#include "platform/LocalNotificationCenter.h"
#include "shell/AccountTabs.h"
#include "shell/ApplicationActivity.h"
#include "shell/NotificationController.h"
#include "shell/OnDemandMedia.h"
#include "shell/SessionFactory.h"
#include "shell/UpdateBackend.h"
#include "shell/UpdateController.h"
#include "screens/AccountScreens.h"
#include "ui/AppearanceController.h"
#include "calls/ui/CallWindowRouter.h"
#include "ui/FocusStyle.h"
#include "windows/MainWindow.h"
#include "windows/SettingsWindow.h"
#include "ui/SystemColorScheme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QUuid>

VelarinApplication::VelarinApplication(QObject* parent)
    : VelarinApplication(Options{}, parent) {}

VelarinApplication::VelarinApplication(Options options, QObject* parent)
    : QObject(parent) {
    // The desktop's own palette decides "system" when the desktop states no preference; it is taken
    // before the style and the palettes of the program replace it.
    const QPalette desktopPalette = QApplication::palette();
    QApplication::setStyle(new FocusStyle());

    if (!options.services) {
        m_production = std::make_unique<ProductionServices>();
        options.services = m_production->services();
    }
    if (!options.services->openFile) {
        // A launcher or program received from a friend is shown in the file manager, never run.
        options.services->openFile = [opener = std::make_shared<DesktopFileOpener>()](const QUrl& file) {
            return opener->open(file);
        };
    }
    if (!options.services->callApplication) {
        m_activity = std::make_unique<ApplicationActivity>();
        options.services->callApplication = m_activity.get();
    }
    if (!options.services->callBus) {
        options.services->callBus = std::make_shared<CallNotificationBus>();
    }
    if (!options.services->media) {
        options.services->media = &installedMediaModule;
    }
    if (!options.services->bubbleMedia) {
        options.services->bubbleMedia =
            std::make_shared<ChatBubbleMediaViews>(*options.services->clock, options.services->callBus.get(),
                                                   makeOnDemandPlayers(options.services->media));
    }
    m_sessions = std::make_unique<SessionFactory>(*options.services);
    const SessionFactory::Services services = m_sessions->services();

    // The browser's callbacks reach the browser steps of every tab through the one router. When
    // another instance holds the channel's name (only where the caller did not claim it first), this
    // one starts all the same: its browser steps never get their callback and end through their
    // Cancel.
    if (options.callbackChannel) {
        m_channel = std::move(options.callbackChannel);
    } else {
        m_channel = options.callbackChannelName.isEmpty()
                        ? std::make_unique<CallbackChannel>()
                        : std::make_unique<CallbackChannel>(options.callbackChannelName);
    }
    // Listens once the main window is up (show()): a browser step, the only thing a callback
    // answers, starts from a window.
    connect(m_channel.get(), &CallbackChannel::callbackReceived, services.router,
            &BrowserCallbackRouter::route);

    m_updater = std::make_unique<UpdateController>(std::make_unique<NullUpdateBackend>());
    m_systemScheme = std::make_unique<PortalColorScheme>();
    m_appearance =
        std::make_unique<AppearanceController>(*services.defaults, *m_systemScheme, desktopPalette);
    m_appearance->apply();
    if (!options.notificationCenter) {
        options.notificationCenter =
            std::make_unique<FreedesktopNotifications>(QDBusConnection::sessionBus());
    }
    m_notifications = std::make_unique<NotificationController>(std::move(options.notificationCenter),
                                                               *services.clock, *services.defaults);
    m_accounts = std::make_unique<AccountTabs>(*m_sessions, *m_notifications);

    m_callWindows = std::make_unique<CallWindowRouter>(*m_accounts);
    m_settings = std::make_unique<SettingsWindow>();
    if (options.screens) {
        m_settings->setContentMaker(
            [this, screens = options.screens, defaults = services.defaults](QWidget* parent) {
                return screens->makeSettings(*m_updater, *m_notifications, *defaults, parent);
            });
    }
    m_mainWindow = std::make_unique<MainWindow>(
        *m_accounts, *m_updater, *m_callWindows,
        [this](const QUuid& tabID, std::optional<QUuid> callID) {
            presentProfile(tabID, callID.has_value());
        },
        [this] { m_settings->present(); }, nullptr, options.screens);
    m_settings->setMainWindow(m_mainWindow.get());

    connect(m_notifications.get(), &NotificationController::activationRequested, m_mainWindow.get(),
            [this](const QString& activationToken) { presentMainWindow(activationToken); });
    // The user started the program again: this instance serves the profile, and its window comes
    // forward in place of a second one.
    connect(m_channel.get(), &CallbackChannel::presentRequested, m_mainWindow.get(),
            [this](const QString& activationToken) { presentMainWindow(activationToken); });
    m_notifications->setCallNotificationBus(services.callBus.get());
    // A ringing call asks for attention through the tabs' call services, whatever the notification
    // permission.
    if (m_activity) {
        connect(m_activity.get(), &ApplicationActivity::attentionRequested, m_mainWindow.get(), [this] {
            QApplication::alert(m_mainWindow.get());
            m_callWindows->alertOpenWindows();
        });
    }
    // The choice may have changed while the program was in the background.
    connect(qApp, &QGuiApplication::applicationStateChanged, m_appearance.get(),
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) {
                    m_appearance->apply();
                }
            });
}

// Windows first, then the tabs, then the services they use.
VelarinApplication::~VelarinApplication() {
    m_mainWindow.reset();
    m_settings.reset();
    m_callWindows.reset();
    m_accounts.reset();
}

void VelarinApplication::show() {
    m_mainWindow->show();
    // Takes no wait: a name another instance holds is refused at once, and is asked for again only
    // at the next show().
    m_channel->listen();
}

void VelarinApplication::presentMainWindow(const QString& activationToken) {
    // A Wayland compositor raises a window only for a token of the click that asked for it; the
    // platform takes it from the environment at the next activation request.
    if (!activationToken.isEmpty()) {
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    }
    m_mainWindow->present();
}

void VelarinApplication::presentProfile(const QUuid& tabID, bool openCallWindow) {
    m_mainWindow->present();
    if (openCallWindow) {
        m_callWindows->open(tabID);
    }
}
