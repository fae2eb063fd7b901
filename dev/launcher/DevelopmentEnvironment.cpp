/*
 * Assembles a self-contained development run: the local service with its parts, the folder its
 * data lives in, and the factories and objects the application is given to work with them.
 * Construction prepares and holds the folder, wires the services, then loads or seeds the
 * accounts; what goes wrong is recorded in m_failure, where the first failure is kept. attach()
 * later ties the launcher to the application's tabs and window. Recorded requests schedule saves
 * of the account state, and the destructor saves once more.
 */
#include "dev/launcher/DevelopmentEnvironment.h"

#include "calls/CallMediaArbiter.h"
#include "calls/LinuxCallPermissionController.h"
#include "calls/media/LiveKitCallMediaSession.h"
#include "core/Clock.h"
#include "dev/launcher/ConfirmationLauncher.h"
#include "dev/launcher/DevelopmentCallDevices.h"
#include "dev/launcher/DevelopmentCallMediaSession.h"
#include "dev/launcher/LeftoverFolders.h"
#include "calls/room/ProductRoomClients.h"
#include "dev/launcher/DevelopmentMenu.h"
#include "dev/launcher/MemoryKeychain.h"
#include "dev/launcher/ServiceDirectory.h"
#include "dev/media/DevelopmentMediaServer.h"
#include "dev/service/DevelopmentAccountService.h"
#include "dev/service/DevelopmentCallService.h"
#include "dev/service/DevelopmentChatBindingService.h"
#include "dev/service/DevelopmentChatPairingService.h"
#include "dev/service/DevelopmentChatService.h"
#include "dev/service/DevelopmentService.h"
#include "dev/service/DevelopmentNetwork.h"
#include "live/BrowserWebAuthorizer.h"
#include "live/LiveSession.h"
#include "platform/BrowserCallbackRouter.h"
#include "platform/SettingsUserDefaults.h"
#include "platform/UserPresence.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabs.h"
#include "windows/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <utility>

namespace devlauncher {

namespace {

// In octal these are 0700 for folders and 0600 for files; a folder needs the execute bit for its
// owner to enter it.
constexpr auto kOwnerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool makePrivateFolder(const QString& path) {
    // mkpath also succeeds for a folder that exists, so its permissions are tightened too. Parents
    // created on the way keep their default ones.
    return QDir().mkpath(path) && QFile::setPermissions(path, kOwnerOnlyFolder);
}

QString inviteOutcomeText(devservice::DevelopmentAccountService::InviteOutcome outcome) {
    using Outcome = devservice::DevelopmentAccountService::InviteOutcome;
    switch (outcome) {
    case Outcome::Accepted:
        // Accepted has no text and falls through to the empty string; acceptInvite() handles it
        // before calling here.
        break;
    case Outcome::Unknown:
        return QStringLiteral("Такого приглашения нет.");
    case Outcome::Expired:
        return QStringLiteral("Срок действия приглашения истёк.");
    case Outcome::Used:
        return QStringLiteral("Приглашение уже использовано.");
    case Outcome::OwnInvite:
        return QStringLiteral("Это ваше собственное приглашение.");
    case Outcome::AlreadyFriends:
        return QStringLiteral("Вы уже друзья.");
    case Outcome::NoSuchAccount:
        return QStringLiteral("Аккаунт не найден.");
    }
    return {};
}

} // namespace

DevelopmentEnvironment::DevelopmentEnvironment(Options options, QObject* parent)
    : QObject(parent) {
    // Comes first because the settings, the keys and the state file all lie under the folder it
    // settles.
    prepareFolder(options.dataFolder);
    if (!options.clock) {
        m_ownClock = std::make_unique<SystemClock>();
        options.clock = m_ownClock.get();
    }
    m_clock = options.clock;
    // One arbiter for the whole environment: services() hands the same one to whatever is built
    // from it.
    m_mediaArbiter = std::make_shared<CallMediaArbiter>(*m_clock);

    // Built in dependency order, as each part takes references to earlier ones. The bindings
    // service must exist before the chat, pairing and call services are told to require it.
    m_service = std::make_unique<devservice::DevelopmentService>();
    m_accounts = std::make_unique<devservice::DevelopmentAccountService>(*m_service);
    m_accounts->setClock(m_clock);
    m_chats = std::make_unique<devservice::DevelopmentChatBindingService>(*m_service);
    m_chats->attach(*m_accounts);
    m_chatService = std::make_unique<devservice::DevelopmentChatService>(*m_service, *m_accounts);
    m_chatService->requireBindings(*m_chats);
    m_pairing =
        std::make_unique<devservice::DevelopmentChatPairingService>(*m_service, *m_accounts, *m_chatService);
    m_pairing->setClock(m_clock);
    m_pairing->requireBindings(*m_chats);
    m_calls = std::make_unique<devservice::DevelopmentCallService>(*m_service, *m_accounts, *m_chatService);
    m_calls->setClock(m_clock);
    m_calls->requireBindings(*m_chats);
    m_media = std::make_unique<devmedia::DevelopmentMediaServer>(m_clock);
    // The issuer keeps a bare pointer to the media server, so no token may be requested after
    // m_media is gone.
    m_calls->setJoinTokenIssuer(
        [media = m_media.get()](const QString& room, const QString& deviceID, const QDateTime& expiresAt) {
            return media->mintToken(room, deviceID, expiresAt);
        });
    // A null m_roomClients is how services() later knows that calls run on pretend media.
    if (!options.pretendCallMedia) {
        m_roomClients = makeLoopbackRoomClients(
            *m_clock, [media = m_media.get()](const QUrl& url) { return media->route(url); });
    }
    m_directory = std::make_unique<ServiceDirectory>(*m_accounts);
    // Port 0 means the service is not listening. A folder failure found earlier is kept, as it
    // came first.
    if (m_service->port() == 0 && !m_failure) {
        m_failure = QStringLiteral("Сервис разработки не смог занять порт на 127.0.0.1.");
    }

    const QString settingsFolder = QDir(m_dataFolder).filePath(QStringLiteral("settings"));
    m_defaults =
        std::make_unique<SettingsUserDefaults>(QDir(settingsFolder).filePath(QStringLiteral("velarin.conf")));
    m_keychain = std::make_shared<MemoryKeychain>();
    m_presence = std::make_unique<UnavailableUserPresence>();
    m_router = std::make_unique<BrowserCallbackRouter>();
    m_launcher = std::make_unique<ConfirmationLauncher>(*m_accounts, *m_directory, *m_router);

    loadOrSeed(options.seed);
    // Saved once the answer has gone out: the request's handler has then made its change.
    connect(m_service.get(), &devservice::DevelopmentService::requestRecorded, this,
            &DevelopmentEnvironment::scheduleSave);
}

DevelopmentEnvironment::~DevelopmentEnvironment() {
    // A save still queued on the event loop is dropped with this object, so the last changes are
    // written here.
    saveState();
    // The pages refer to the service; they go first.
    m_launcher.reset();
}

void DevelopmentEnvironment::prepareFolder(const QString& requested) {
    if (requested.isEmpty()) {
        // What runs that crashed or were killed left decrypted goes first; this run's folder is
        // held and marked as its own, so that the next start can tell whether it still runs.
        const QString prefix = QStringLiteral("velarin-dev-");
        LeftoverFolders::sweep(QDir::tempPath(), prefix);
        m_temporary =
            std::make_unique<QTemporaryDir>(QDir::temp().filePath(prefix + QStringLiteral("XXXXXX")));
        // If the temporary folder could not be made the path stays empty, and the check at the end
        // reports it.
        m_dataFolder = m_temporary->isValid() ? m_temporary->path() : QString();
        if (!m_dataFolder.isEmpty()) {
            // The hold comes before the mark, so there is no moment at which the folder is marked
            // but not held.
            m_hold = LeftoverFolders::hold(m_dataFolder);
            LeftoverFolders::mark(m_dataFolder);
        }
    } else {
        // The folder may be one a crashed run without --data-dir left: held, then no longer marked,
        // so that no start removes it, neither under this run nor after it. A sweep that took it
        // before the hold leaves it gone; it starts afresh then.
        m_dataFolder = QDir(requested).absolutePath();
        // Two attempts at most, each recreating the folder before trying to hold it. Once a hold
        // is taken the loop ends without touching the folder again.
        for (int attempt = 0; attempt < 2 && !m_hold && makePrivateFolder(m_dataFolder); ++attempt) {
            m_hold = LeftoverFolders::hold(m_dataFolder);
        }
        if (m_hold && !LeftoverFolders::keep(m_dataFolder)) {
            // Without its mark removed the folder could still be swept later, so the hold is given
            // up and the run reports a failure.
            m_hold.reset();
        }
    }
    if (m_dataFolder.isEmpty() || !m_hold || !makePrivateFolder(m_dataFolder)) {
        m_failure = QStringLiteral("Не удалось подготовить папку данных: %1").arg(requested);
    }
}

void DevelopmentEnvironment::loadOrSeed(bool seed) {
    QFile file(stateFile());
    if (file.exists()) {
        // A file that cannot be opened, one that is not a JSON object and one that loadState()
        // refuses all end the same way, as unreadable state.
        const QJsonDocument document =
            file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()) : QJsonDocument();
        if (document.isObject() && m_accounts->loadState(document.object())) {
            m_restoredState = true;
            // Restored state wins over the seed option, which matters only while the folder has no
            // state file.
            return;
        }
        // Seeding over it and saving would throw the saved state away for good.
        m_keepStateFile = true;
        if (!m_failure) {
            m_failure = QStringLiteral("Состояние сервиса не читается: %1").arg(stateFile());
        }
        return;
    }
    if (seed) {
        m_accounts->seedDevelopmentAccounts();
    }
}

QString DevelopmentEnvironment::callbackChannelName() const {
    // The name is a path inside the data folder, so runs with different folders get different
    // channels.
    return QDir(m_dataFolder).filePath(QStringLiteral("callback"));
}

QString DevelopmentEnvironment::stateFile() const {
    return QDir(m_dataFolder).filePath(QStringLiteral("service.json"));
}

UserDefaults& DevelopmentEnvironment::defaults() const {
    return *m_defaults;
}

SessionFactory::Services DevelopmentEnvironment::services() const {
    // Several of these are bare pointers into this environment, which therefore has to outlive the
    // sessions made from them.
    SessionFactory::Services services{m_clock,
                                      m_defaults.get(),
                                      m_keychain,
                                      m_presence.get(),
                                      m_launcher.get(),
                                      m_router.get(),
                                      QDir(m_dataFolder).filePath(QStringLiteral("keys"))};
    const quint16 port = m_service->port();
    // The port is captured by value, so making a network does not reach back into this object.
    services.networkFactory = [port] {
        return std::make_unique<devservice::DevelopmentNetwork>(LiveSession::origin(), port);
    };
    services.mediaArbiter = m_mediaArbiter;
    // Calls carry real media between the tabs over the local media server, or, when asked, run on
    // pretend devices with a drawn picture.
    services.roomClients = m_roomClients;
    // A local copy lets the factories below capture the clock itself rather than this.
    Clock* const clock = m_clock;
    if (m_roomClients) {
        // Each tab sees the shared rooms through its own camera switch.
        services.callMediaSessionFactory =
            [clock, rooms = m_roomClients,
             cameras = m_tabCameras](std::function<QString()> tabTitle) -> std::unique_ptr<CallMediaSession> {
            return std::make_unique<LiveKitCallMediaSession>(*clock,
                                                             cameras.roomsFor(rooms, std::move(tabTitle)));
        };
    } else {
        services.callMediaSessionFactory =
            [clock](std::function<QString()> tabTitle) -> std::unique_ptr<CallMediaSession> {
            return std::make_unique<DevelopmentCallMediaSession>(*clock, std::move(tabTitle));
        };
    }
    services.callPermissionsFactory = []() -> std::unique_ptr<CallPermissionControlling> {
        // The pretend devices serve here in both modes, even when calls carry media through the
        // local server.
        return std::make_unique<LinuxCallPermissionController>(std::make_shared<DevelopmentCallDevices>());
    };
    return services;
}

VelarinApplication::Options DevelopmentEnvironment::applicationOptions() const {
    VelarinApplication::Options options;
    options.services = services();
    options.callbackChannelName = callbackChannelName();
    return options;
}

void DevelopmentEnvironment::attach(VelarinApplication& application) {
    // The launcher can ask for steps after the application's tabs are gone; the guarded pointer
    // then gives an empty list.
    const QPointer<AccountTabs> tabs(&application.accounts());
    // The list is gathered anew on each request, so tabs opened after attach() are included.
    m_launcher->setBrowserSteps([tabs] {
        QList<BrowserWebAuthorizer*> steps;
        if (tabs) {
            for (AccountTab* tab : tabs->tabs()) {
                // An enrollment of another type makes the cast null, and its tab is skipped.
                if (auto* step = dynamic_cast<BrowserWebAuthorizer*>(&tab->session().enrollment())) {
                    steps.append(step);
                }
            }
        }
        return steps;
    });
    m_launcher->setWindow(&application.mainWindow());
    m_menu = new DevelopmentMenu(*this, application.accounts(), &application.mainWindow());
}

// No value means success. Any text, even an empty one for an outcome without wording, means the
// invite was not accepted.
std::optional<QString> DevelopmentEnvironment::acceptInvite(const QString& token, const QString& accountID) {
    const auto outcome = m_accounts->acceptInvite(token, accountID);
    if (outcome == devservice::DevelopmentAccountService::InviteOutcome::Accepted) {
        return std::nullopt;
    }
    return inviteOutcomeText(outcome);
}

// Belongs early in startup: paths already resolved, and QSettings objects already created, keep
// pointing at the user's own folders.
void DevelopmentEnvironment::redirectUserFolders() const {
    const QDir folder(m_dataFolder);
    for (const auto& [variable, name] :
         {std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_DATA_HOME", "user-data"}}) {
        const QString path = folder.filePath(QLatin1StringView(name));
        makePrivateFolder(path);
        // The environment is inherited, so programs started from this run use these folders too.
        qputenv(variable, QFile::encodeName(path));
    }
    // Qt keeps its own settings (the file dialog's history) in the user's QtProject.conf; here they go
    // beside the application's. Only QSettings' user folder moves: XDG_CONFIG_HOME would also take
    // away the desktop's settings that the dialogs, the fonts and the programs started read.
    const QString settings = folder.filePath(QStringLiteral("settings"));
    makePrivateFolder(settings);
    // Qt keeps a separate path for each format, so both have to be moved.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
}

bool DevelopmentEnvironment::saveState() const {
    // Cleared before the early returns, or a refused save would leave the flag set and block every
    // later one.
    m_savePending = false;
    // With unreadable state kept on disk, the run goes on but its changes are not saved, so the
    // old file survives.
    if (m_dataFolder.isEmpty() || m_keepStateFile) {
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the old one only in commit(), so an
    // interrupted save leaves the previous state whole. A failed write makes commit() return
    // false.
    QSaveFile file(stateFile());
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QJsonDocument(m_accounts->saveState()).toJson(QJsonDocument::Indented));
    // Permissions are set after the commit, because it is the new file that must carry them.
    return file.commit() && QFile::setPermissions(stateFile(), kOwnerOnlyFile);
}

void DevelopmentEnvironment::scheduleSave() {
    // Requests recorded before the event loop turns share one save: five in a row write the file
    // once.
    if (m_savePending) {
        return;
    }
    m_savePending = true;
    // A zero timer runs once control returns to the event loop, and with this as its context it
    // does not fire after destruction.
    QTimer::singleShot(0, this, [this] {
        // Nobody reads the recorded requests here; dropping them keeps a long run's memory flat.
        m_service->clearRequests();
        saveState();
    });
}

} // namespace devlauncher
