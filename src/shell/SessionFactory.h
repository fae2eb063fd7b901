#pragma once

#include "shell/MediaModule.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class BrowserCallbackRouter;
class BrowserLauncher;
class CallApplicationState;
class CallMediaArbiter;
class CallMediaSession;
class CallNotificationBus;
class CallPermissionControlling;
class ChatBubbleMediaFactory;
class ChatMediaCapture;
class Clock;
class Keychain;
class RoomClientFactory;
class LiveSession;
class MediaBackendWarmUp;
namespace net {
class HttpRoutes;
}
class QObject;
class QUrl;
class UserDefaults;
class UserPresence;

// The one place that names the concrete classes a tab's session runs on. The process-wide services
// are made once by the application (or by a test) and passed in; each session gets its own keychain
// store, device key and browser step over them.
class SessionFactory final {
public:
    struct Services {
        Clock* clock = nullptr;
        UserDefaults* defaults = nullptr;
        std::shared_ptr<Keychain> keychain;
        UserPresence* presence = nullptr;
        BrowserLauncher* launcher = nullptr;
        BrowserCallbackRouter* router = nullptr;
        // Where device-key files live.
        QString deviceKeyFolder;
        // Makes each session's routes; none sends every request where its URL says (tests route the
        // service origin to a fake service through it).
        std::function<std::unique_ptr<net::HttpRoutes>()> networkFactory;
        // Opens a decrypted attachment with the application the desktop registers for it, false when
        // the desktop could not; none opens nothing (the shell itself has no desktop services).
        std::function<bool(const QUrl&)> openFile;
        // Who holds camera and microphone, one record for the whole process, handed to every tab; the
        // factory makes one over the clock when none is given.
        std::shared_ptr<CallMediaArbiter> mediaArbiter;
        // Makes a tab's call media session; `tabTitle` reads the tab's title when called. None makes
        // the product's session.
        std::function<std::unique_ptr<CallMediaSession>(std::function<QString()> tabTitle)>
            callMediaSessionFactory;
        // The process's room client; with one (and no hook above) each tab's media session joins
        // its calls' rooms over it. None keeps the stand-in whose connect fails with its text.
        std::shared_ptr<RoomClientFactory> roomClients;
        // Makes a tab's camera and microphone permission controller. None makes the desktop's, over
        // the system's devices.
        std::function<std::unique_ptr<CallPermissionControlling>()> callPermissionsFactory;
        // The application-wide notices about calls (media taken and given back, a call to show); the
        // factory makes one when none is given.
        std::shared_ptr<CallNotificationBus> callBus;
        // Makes a tab's chat capture; none makes the product's, over the desktop's camera, microphone
        // and the tab's permission controller.
        std::function<std::unique_ptr<ChatMediaCapture>()> chatMediaCaptureFactory;
        // The views of the chat bubbles' attachments, shared by every tab (one playback at a time in
        // the process); none shows every attachment as a file row.
        std::shared_ptr<ChatBubbleMediaFactory> bubbleMedia;
        // The application's activity as the call services see it; none counts as always active and
        // asks for no attention. Outlives the factory.
        CallApplicationState* callApplication = nullptr;
        // Loads the media back end when media are first needed; the desktop's device lists wait for
        // it. None lists devices at once (loading the back end with the first list).
        std::shared_ptr<MediaBackendWarmUp> mediaBackend;
        // Where the desktop's recorders, cameras, players and device lists come from, asked for when
        // first needed; none takes the program's own (installedMediaModule).
        MediaModuleSource media;
    };

    explicit SessionFactory(Services services);

    // A session for the storage profile (none for the tab that keeps the earlier single-account
    // storage), with its HTTP session made from the clock and, when given, the network factory.
    [[nodiscard]] std::unique_ptr<LiveSession> makeSession(std::optional<QUuid> profileID,
                                                           QObject* parent = nullptr) const;

    // A tab's call media session and permission controller, through the hooks when given.
    [[nodiscard]] std::unique_ptr<CallMediaSession>
    makeCallMediaSession(std::function<QString()> tabTitle) const;
    [[nodiscard]] std::unique_ptr<CallPermissionControlling> makeCallPermissions() const;
    // A tab's chat capture, idle, through the hook when given.
    [[nodiscard]] std::unique_ptr<ChatMediaCapture> makeChatMediaCapture() const;
    [[nodiscard]] CallMediaArbiter& mediaArbiter() const { return *m_services.mediaArbiter; }
    [[nodiscard]] CallNotificationBus& callBus() const { return *m_services.callBus; }

    [[nodiscard]] const Services& services() const { return m_services; }

    // The user's application data folder for this program, where device-key files are kept.
    [[nodiscard]] static QString defaultDeviceKeyFolder();

private:
    Services m_services;
};

// The real process-wide services of the desktop: the boot-time clock, the user's settings file, the
// Secret Service, no biometric check, the system browser and the callback router.
class ProductionServices final {
public:
    ProductionServices();
    ~ProductionServices();
    ProductionServices(const ProductionServices&) = delete;
    ProductionServices& operator=(const ProductionServices&) = delete;

    [[nodiscard]] SessionFactory::Services services() const;
    [[nodiscard]] BrowserCallbackRouter& router() const { return *m_router; }

private:
    // First made, last gone; idle until media are first needed, so a launch never waits for it.
    std::shared_ptr<MediaBackendWarmUp> m_mediaBackend;
    std::unique_ptr<Clock> m_clock;
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<Keychain> m_keychain;
    std::unique_ptr<UserPresence> m_presence;
    std::unique_ptr<BrowserLauncher> m_launcher;
    std::unique_ptr<BrowserCallbackRouter> m_router;
    std::shared_ptr<RoomClientFactory> m_roomClients;
};
