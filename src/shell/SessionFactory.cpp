/*
 * Assembles what a tab runs on from one set of process-wide services. SessionFactory fills in the
 * arbiter, the call bus and the module source when they are not given, so its methods can use them
 * unchecked. The call and capture methods try their hook first and build the desktop's object
 * otherwise. ProductionServices owns the real services and lends several as raw pointers through
 * services(), so it must outlive the factory and the sessions made from them.
 */
#include "shell/SessionFactory.h"

#include "calls/CallMediaArbiter.h"
#include "calls/CallNotificationBus.h"
#include "calls/LinuxCallPermissionController.h"
#include "calls/MediaBackendWarmUp.h"
#include "calls/UnavailableCallMediaSession.h"
#include "calls/media/LiveKitCallMediaSession.h"
#include "chat/capture/ChatMediaCapture.h"
#include "chat/capture/SquareExportCircleProcessing.h"
#include "chat/media/export/ChatSquareVideoExport.h"
#include "chat/media/ffmpeg/FfmpegMediaProber.h"
#include "chat/media/ffmpeg/FfmpegSquareVideoExporter.h"
#include "core/Clock.h"
#include "live/BrowserWebAuthorizer.h"
#include "live/LiveSession.h"
#include "live/SecureDeviceKey.h"
#include "live/SessionKeychain.h"
#include "live/SessionStorageIdentity.h"
#include "net/HttpRoutes.h"
#include "net/HttpSession.h"
#include "platform/BrowserCallbackRouter.h"
#include "platform/BrowserLauncher.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/SettingsUserDefaults.h"
#include "platform/UserPresence.h"
#include "shell/OnDemandMedia.h"

#include <QDir>
#include <QStandardPaths>

SessionFactory::SessionFactory(Services services)
    : m_services(std::move(services)) {
    // Q_ASSERT is compiled out of release builds, so supplying these six is the caller's duty; the
    // clock is dereferenced just below.
    Q_ASSERT(m_services.clock && m_services.defaults && m_services.keychain && m_services.presence &&
             m_services.launcher && m_services.router);
    // The defaults are stored in m_services, so every tab of this factory shares the same arbiter
    // and bus. An absent room client or warm-up is not filled in, because its absence has a
    // meaning of its own.
    if (!m_services.mediaArbiter) {
        m_services.mediaArbiter = std::make_shared<CallMediaArbiter>(*m_services.clock);
    }
    if (!m_services.callBus) {
        m_services.callBus = std::make_shared<CallNotificationBus>();
    }
    if (!m_services.media) {
        m_services.media = &installedMediaModule;
    }
}

std::unique_ptr<CallMediaSession>
SessionFactory::makeCallMediaSession(std::function<QString()> tabTitle) const {
    // Order of choice: the hook, then rooms over the process's client, then the session that is
    // unavailable. Only the hook receives tabTitle.
    if (m_services.callMediaSessionFactory) {
        return m_services.callMediaSessionFactory(std::move(tabTitle));
    }
    if (m_services.roomClients) {
        return std::make_unique<LiveKitCallMediaSession>(*m_services.clock, m_services.roomClients);
    }
    return std::make_unique<UnavailableCallMediaSession>();
}

std::unique_ptr<CallPermissionControlling> SessionFactory::makeCallPermissions() const {
    if (m_services.callPermissionsFactory) {
        return m_services.callPermissionsFactory();
    }
    // Each controller gets its own inventory over the shared warm-up. Building it does not open
    // the module.
    return std::make_unique<LinuxCallPermissionController>(
        makeOnDemandDeviceInventory(m_services.mediaBackend, m_services.media));
}

std::unique_ptr<ChatMediaCapture> SessionFactory::makeChatMediaCapture() const {
    if (m_services.chatMediaCaptureFactory) {
        return m_services.chatMediaCaptureFactory();
    }
    ChatMediaCapture::Environment environment;
    environment.clock = m_services.clock;
    // The arbiter and the bus are lent as raw pointers that m_services keeps alive, so the capture
    // must not outlive them.
    environment.arbiter = m_services.mediaArbiter.get();
    environment.bus = m_services.callBus.get();
    // Made through makeCallPermissions, so a permissions hook applies to chat capture too. The
    // controller is a new one, owned by the capture.
    environment.permissions = makeCallPermissions();
    environment.voice = makeOnDemandVoiceRecording(m_services.media);
    environment.camera = makeOnDemandCameraDevices(m_services.media);
    // One object fills both the squarer and the prober role below, with shared ownership.
    const auto circles =
        std::make_shared<SquareExportCircleProcessing>(std::make_shared<ChatSquareVideoExport>(
            std::make_shared<FfmpegMediaProber>(), std::make_shared<FfmpegSquareVideoExporter>()));
    environment.squarer = circles;
    environment.prober = circles;
    return std::make_unique<ChatMediaCapture>(std::move(environment));
}

// Credentials, device key and browser step are made anew for each session; the keychain, presence,
// launcher and router beneath them are shared.
std::unique_ptr<LiveSession> SessionFactory::makeSession(std::optional<QUuid> profileID,
                                                         QObject* parent) const {
    LiveSession::Dependencies dependencies;
    dependencies.clock = m_services.clock;
    dependencies.credentialStore =
        std::make_unique<SessionKeychain>(SessionStorageIdentity(profileID), m_services.keychain);
    dependencies.deviceKey =
        std::make_unique<SecureDeviceKey>(profileID, m_services.deviceKeyFolder, *m_services.presence);
    dependencies.authorizer =
        std::make_unique<BrowserWebAuthorizer>(*m_services.launcher, *m_services.router);
    dependencies.defaults = m_services.defaults;
    // Without a network factory the dependency is left unset.
    if (m_services.networkFactory) {
        dependencies.networking =
            std::make_shared<HttpSession>(*m_services.clock, m_services.networkFactory());
    }
    // profileID is moved only here, after the credential store and the device key above have read
    // it.
    return std::make_unique<LiveSession>(std::move(profileID), std::move(dependencies), parent);
}

// With the usual Linux data folder this gives ~/.local/share/Velarin. The generic location does
// not depend on the application's name being set. Only the path is built; no folder is created.
QString SessionFactory::defaultDeviceKeyFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Velarin"));
}

// Members are made in the order the class declares them, whatever the order here. The rooms come
// last because they need the warm-up and dereference the clock, and their own reference is dropped
// first on destruction.
ProductionServices::ProductionServices()
    : m_mediaBackend(makeMediaWarmUp(&installedMediaModule))
    , m_clock(std::make_unique<SystemClock>())
    , m_defaults(std::make_unique<SettingsUserDefaults>(QStringLiteral("Velarin"), QStringLiteral("Velarin")))
    , m_keychain(std::make_shared<SecretServiceKeychain>())
    , m_presence(std::make_unique<UnavailableUserPresence>())
    , m_launcher(std::make_unique<DesktopBrowserLauncher>())
    , m_router(std::make_unique<BrowserCallbackRouter>())
    , m_roomClients(makeOnDemandRoomClients(*m_clock, m_mediaBackend, &installedMediaModule)) {}

// Defined here because the header only forward-declares the services, and unique_ptr needs their
// complete types to delete them.
ProductionServices::~ProductionServices() = default;

SessionFactory::Services ProductionServices::services() const {
    // Filled by position, so these seven values must keep the order of the first seven fields of
    // Services.
    SessionFactory::Services services{m_clock.get(),
                                      m_defaults.get(),
                                      m_keychain,
                                      m_presence.get(),
                                      m_launcher.get(),
                                      m_router.get(),
                                      SessionFactory::defaultDeviceKeyFolder()};
    services.roomClients = m_roomClients;
    // The same warm-up the rooms were built with, so device lists and rooms wait for one load.
    services.mediaBackend = m_mediaBackend;
    services.media = &installedMediaModule;
    return services;
}
