#pragma once

#include "dev/launcher/DevelopmentTabCameras.h"
#include "shell/SessionFactory.h"
#include "windows/VelarinApplication.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class BrowserCallbackRouter;
class CallMediaArbiter;
class Clock;
class QTemporaryDir;
class RoomClientFactory;
class SettingsUserDefaults;
class UserDefaults;
class UserPresence;

namespace devmedia {
class DevelopmentMediaServer;
}

namespace devservice {
class DevelopmentAccountService;
class DevelopmentChatBindingService;
class DevelopmentChatService;
class DevelopmentChatPairingService;
class DevelopmentCallService;
class DevelopmentService;
} // namespace devservice

namespace devlauncher {

class ConfirmationLauncher;
class DevelopmentMenu;
class MemoryKeychain;
class ServiceDirectory;
namespace LeftoverFolders {
class Hold;
}

// Everything velarin-dev runs the application on, under one data folder of its own:
//
//   <data>/service.json     the development service's state (accounts, friends, requests,
//                           invitations, device keys; token digests only), saved after every
//                           answered request. Not the chat's registries, messages and blobs: the
//                           chat keys that open them live in the in-memory keychain below, so every
//                           account's chat starts anew with each run.
//   <data>/settings/        the application's settings and tab catalogue, and Qt's own (the file
//                           dialog's history, redirectUserFolders())
//   <data>/keys/            where device keys would live (none can exist on this desktop)
//   <data>/cache/, <data>/user-data/   the chats' attachment folders (redirectUserFolders())
//   <data>/callback, <data>/callback.lock   the callback socket and the lock of the instance that
//                           serves it, private to the folder: a running velarin is never reached,
//                           and no second velarin-dev on the same folder either
//
// Session tokens and chat records stay in an in-memory keychain: no secret reaches a file, and a
// restart on the same folder signs in again. The service runs in-process on loopback and the
// application's requests reach it through the same network manager the tests use, so the product's
// request code runs unchanged.
class DevelopmentEnvironment final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Empty: a fresh temporary folder, removed when the environment ends.
        QString dataFolder;
        // The system's clock when absent (tests pass a virtual one).
        Clock* clock = nullptr;
        // Seeds the development accounts when the folder holds no saved service state.
        bool seed = true;
        // Calls on pretend devices with a drawn picture instead of real media over the local media
        // server.
        bool pretendCallMedia = false;
    };

    explicit DevelopmentEnvironment(Options options, QObject* parent = nullptr);
    ~DevelopmentEnvironment() override;

    // Why the environment cannot run (folder or service unusable); none when it can.
    [[nodiscard]] const std::optional<QString>& failure() const { return m_failure; }

    [[nodiscard]] const QString& dataFolder() const { return m_dataFolder; }
    [[nodiscard]] QString callbackChannelName() const;
    [[nodiscard]] QString stateFile() const;
    // Whether the service state came from the data folder (else it was seeded or left empty).
    [[nodiscard]] bool restoredState() const { return m_restoredState; }

    [[nodiscard]] devservice::DevelopmentService& service() const { return *m_service; }
    [[nodiscard]] devservice::DevelopmentAccountService& accounts() const { return *m_accounts; }
    [[nodiscard]] devservice::DevelopmentChatService& chatService() const { return *m_chatService; }
    // The media server the call service's join grants admit to (their URL is routed to it).
    [[nodiscard]] devmedia::DevelopmentMediaServer& mediaServer() const { return *m_media; }
    [[nodiscard]] const ServiceDirectory& directory() const { return *m_directory; }
    // Tabs that run as a computer without a camera (real call media only).
    [[nodiscard]] DevelopmentTabCameras& tabCameras() { return m_tabCameras; }
    [[nodiscard]] bool carriesCallMedia() const { return m_roomClients != nullptr; }
    [[nodiscard]] ConfirmationLauncher& confirmations() const { return *m_launcher; }
    [[nodiscard]] BrowserCallbackRouter& router() const { return *m_router; }
    [[nodiscard]] UserDefaults& defaults() const;
    [[nodiscard]] Clock& clock() const { return *m_clock; }

    [[nodiscard]] SessionFactory::Services services() const;
    // The services and the private callback channel; the caller adds screens and, if it likes, a
    // notification centre of its own.
    [[nodiscard]] VelarinApplication::Options applicationOptions() const;
    // Ties the running application in: the pages open over its main window and cancel its tabs'
    // browser steps, and the main window gets the development menu.
    void attach(VelarinApplication& application);
    [[nodiscard]] DevelopmentMenu* menu() const { return m_menu; }

    // Plays `accountID` accepting the invitation `token` on the service's page: the failure text, or
    // none when the two are friends now.
    [[nodiscard]] std::optional<QString> acceptInvite(const QString& token, const QString& accountID);

    // Points this process's cache and data folders (where the chats keep attachment files) into the
    // data folder too, and Qt's own settings into its settings folder. Process-wide: only for a
    // process that is all velarin-dev.
    void redirectUserFolders() const;

    // Writes the service state to the data folder now; false when it could not.
    bool saveState() const;

private:
    void prepareFolder(const QString& requested);
    void loadOrSeed(bool seed);
    void scheduleSave();

    std::optional<QString> m_failure;
    // Kept until the temporary folder has gone: no start's sweep takes the folder while this run lives.
    std::unique_ptr<LeftoverFolders::Hold> m_hold;
    std::unique_ptr<QTemporaryDir> m_temporary;
    QString m_dataFolder;
    bool m_restoredState = false;
    // A state file that did not read is left as it is.
    bool m_keepStateFile = false;
    mutable bool m_savePending = false;

    std::unique_ptr<Clock> m_ownClock;
    Clock* m_clock = nullptr;
    // Camera and microphone are one record for every tab of the process.
    std::shared_ptr<CallMediaArbiter> m_mediaArbiter;
    // Every tab's rooms over the local media server; none with pretend call media.
    std::shared_ptr<RoomClientFactory> m_roomClients;
    DevelopmentTabCameras m_tabCameras;
    std::unique_ptr<devservice::DevelopmentService> m_service;
    std::unique_ptr<devservice::DevelopmentAccountService> m_accounts;
    std::unique_ptr<devservice::DevelopmentChatBindingService> m_chats;
    // The encrypted chat's registries and messages, the pairing relay and calls with their feed.
    std::unique_ptr<devservice::DevelopmentChatService> m_chatService;
    std::unique_ptr<devservice::DevelopmentChatPairingService> m_pairing;
    // Before the call service, whose token issuer refers to it.
    std::unique_ptr<devmedia::DevelopmentMediaServer> m_media;
    std::unique_ptr<devservice::DevelopmentCallService> m_calls;
    std::unique_ptr<ServiceDirectory> m_directory;
    std::unique_ptr<SettingsUserDefaults> m_defaults;
    std::shared_ptr<MemoryKeychain> m_keychain;
    std::unique_ptr<UserPresence> m_presence;
    std::unique_ptr<BrowserCallbackRouter> m_router;
    std::unique_ptr<ConfirmationLauncher> m_launcher;
    DevelopmentMenu* m_menu = nullptr;
};

} // namespace devlauncher
