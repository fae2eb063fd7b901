/*
 * Builds and owns the services of one account tab and wires them together through closures that
 * hold the session weakly. Chat actions travel from the gate through these closures to the
 * session, and call requests and events do so from the transport. Changes of token, snapshot or
 * call state come back to updateDerived(), which recomputes readiness, title, activity and
 * closability and announces the differences. Member declaration order matters: services refer to
 * objects built before them and must be destroyed first.
 */
#include "shell/AccountTab.h"

#include "calls/CallService.h"
#include "calls/HTTPCallTransport.h"
#include "calls/MediaBackendWarmUp.h"
#include "calls/VerifiedChatCallKeyProvider.h"
#include "chat/capture/ChatMediaCapture.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/store/ChatStore.h"
#include "chat/workspace/ChatTabState.h"
#include "core/Errors.h"
#include "core/Uuid.h"
#include "live/LiveSession.h"
#include "shell/AccountTabUIState.h"
#include "shell/NotificationController.h"
#include "shell/SessionFactory.h"

#include <QPointer>

#include <algorithm>

namespace {

// Serves both as the message and as the mark by which the file-opening closure recognizes its own
// error later.
const QString kFileNotOpenedText = QStringLiteral("Не удалось открыть файл.");

// The hooks and closures below hold the session weakly: a service that outlives the session (a
// task still winding down) meets a cancel instead of a dangling session.

QCoro::Task<void> unlockChats(QPointer<LiveSession> session, std::stop_token stop) {
    if (!session) {
        throw CancellationError();
    }
    auto unlocking = session->unlockChats(stop);
    co_await std::move(unlocking);
}

QCoro::Task<void> setChatLock(QPointer<LiveSession> session, bool enabled, std::stop_token stop) {
    if (!session) {
        throw CancellationError();
    }
    auto changing = session->setChatLock(enabled, stop);
    co_await std::move(changing);
}

QCoro::Task<bool> chatLockEnabled(QPointer<LiveSession> session, std::stop_token stop) {
    if (!session) {
        throw CancellationError();
    }
    auto loading = session->chatLockEnabled(stop);
    co_return co_await std::move(loading);
}

// Cannot fail: without a session there is nothing left to lock.
QCoro::Task<void> lockChats(QPointer<LiveSession> session, std::stop_token stop) {
    if (!session) {
        co_return;
    }
    auto locking = session->lockChats(stop);
    co_await std::move(locking);
}

// Path, method and body are taken by value and moved on, so the request does not depend on the
// caller's variables once the task suspends.
QCoro::Task<QByteArray> callsJSON(QPointer<LiveSession> session, QString path, QByteArray method,
                                  std::optional<QByteArray> body, std::stop_token stop) {
    if (!session) {
        throw CancellationError();
    }
    auto requesting = session->callsJSON(std::move(path), std::move(method), std::move(body), stop);
    co_return co_await std::move(requesting);
}

QCoro::Task<CallServerSentEvent> callsSSE(QPointer<LiveSession> session, QString path,
                                          std::optional<QString> lastEventID, std::stop_token stop) {
    if (!session) {
        throw CancellationError();
    }
    auto reading = session->callsSSE(std::move(path), std::move(lastEventID), stop);
    co_return co_await std::move(reading);
}

// Returns nothing when the session, its snapshot or a matching contact is missing. Contact ids are
// compared as parsed UUIDs and not as text, so the letter case of the stored id makes no
// difference.
std::optional<QString> resolvePeerName(const LiveSession* session, const QUuid& peerID) {
    if (!session || !session->snapshot()) {
        return std::nullopt;
    }
    for (const LivePerson& contact : session->snapshot()->contacts) {
        // A contact id that is no UUID text never matches.
        if (parseUuid(contact.id, UuidCase::AnyCase) == peerID) {
            return contact.displayName();
        }
    }
    return std::nullopt;
}

// The account is read when the call rings, not when the tab was accepted.
QCoro::Task<void> announceIncomingCall(QPointer<LiveSession> session,
                                       QPointer<NotificationController> notifications, QUuid profileID,
                                       IncomingCallInvite invite) {
    // Session, controller and snapshot are all needed to address the notification. If one is
    // missing the task completes silently, since a ringing call has nobody to report this failure
    // to.
    if (!session || !notifications || !session->snapshot()) {
        co_return;
    }
    // A copy, so the id stays valid while the notification is awaited even if the session replaces
    // its snapshot meanwhile.
    const QString accountID = session->snapshot()->account.id;
    auto notifying = notifications->notifyIncomingCall(std::move(invite), profileID, accountID);
    co_await std::move(notifying);
}

ChatStore::Environment chatEnvironment(const SessionFactory::Services& services, ChatTabState& chat) {
    ChatStore::Environment environment = ChatStore::Environment::standard(services.keychain, *services.clock);
    // Without a file opener among the services, the standard environment keeps whatever opener it
    // came with.
    if (services.openFile) {
        // Every file the chats open goes through here: one the desktop could not take says so in the
        // open conversation's error line, and the next file that opens clears the line.
        environment.openFile = [open = services.openFile,
                                chat = QPointer<ChatTabState>(&chat)](const QUrl& file) {
            // The file is opened before the chat state is checked, so a tab that has gone loses
            // the error line but not the opening itself.
            const bool opened = open(file);
            if (!chat) {
                return;
            }
            ChatMediaCapture& media = chat->media();
            if (!opened) {
                media.setError(kFileNotOpenedText);
            } else if (media.error() == kFileNotOpenedText) {
                // Cleared just when the line still holds this closure's own text. An error set by
                // something else, such as a recording, survives a successful opening.
                media.setError(std::nullopt);
            }
        };
    }
    return environment;
}

// Translates the gate's four operations into session calls: unlock, change the lock setting, read
// it, lock. The setting's namespace is the canonical text of the record's storage id and stays
// empty when the record has none. The defaults and the presence object are not owned by the tab.
std::unique_ptr<ChatPrivacyGate> makeChatGate(const AccountTabCatalog::Record& record, UserDefaults& defaults,
                                              UserPresence* presence, LiveSession& session) {
    // Each tab keeps its own chat-lock choice; the legacy tab keeps the name from before tabs.
    const std::optional<QUuid> storageID = record.storageID();
    std::optional<QString> settingNamespace;
    if (storageID) {
        settingNamespace = canonicalUuid(*storageID);
    }
    const QPointer<LiveSession> weak(&session);
    return std::make_unique<ChatPrivacyGate>(
        defaults, std::move(settingNamespace),
        [weak](QString, std::stop_token stop) { return unlockChats(weak, std::move(stop)); },
        [weak](bool enabled, std::stop_token stop) { return setChatLock(weak, enabled, std::move(stop)); },
        [weak](std::stop_token stop) { return chatLockEnabled(weak, std::move(stop)); },
        [weak](std::stop_token stop) { return lockChats(weak, std::move(stop)); }, presence);
}

// Assembles the call service from parts that reach the account through the session or the chat
// store. The key provider refers to the chat store directly, without a weak hold, so the store has
// to outlive the returned service; the member order in AccountTab ensures this.
std::unique_ptr<CallService> makeCallService(const AccountTabCatalog::Record& record, LiveSession& session,
                                             ChatStore& chatStore, NotificationController& notifications,
                                             const SessionFactory& sessions,
                                             std::unique_ptr<CallMediaSession> mediaSession) {
    const SessionFactory::Services& services = sessions.services();
    const QPointer<LiveSession> weak(&session);
    auto transport = std::make_unique<HTTPCallTransport>(
        [weak](QString path, QByteArray method, std::optional<QByteArray> body, std::stop_token stop) {
            return callsJSON(weak, std::move(path), std::move(method), std::move(body), std::move(stop));
        },
        [weak](QString path, std::optional<QString> lastEventID, std::stop_token stop) {
            return callsSSE(weak, std::move(path), std::move(lastEventID), std::move(stop));
        },
        *services.clock);
    // Ringing deadlines and grant expiry are the service's: compared on its time where it is known.
    const auto serviceClockOffset = [weak]() -> std::optional<std::chrono::milliseconds> {
        return weak ? weak->serviceClockOffset() : std::nullopt;
    };
    transport->setServiceClockOffset(serviceClockOffset);
    auto keyProvider = std::make_unique<VerifiedChatCallKeyProvider>(chatStore);
    CallService::Environment environment;
    environment.clock = services.clock;
    environment.arbiter = services.mediaArbiter.get();
    environment.bus = services.callBus.get();
    environment.application = services.callApplication;
    environment.serviceClockOffset = serviceClockOffset;
    // The transport, key provider and media session move into the service, which owns them from
    // here on. Peer names are looked up when asked for, so a contact loaded after the tab was
    // built is found too.
    return std::make_unique<CallService>(
        std::move(transport), std::move(keyProvider), std::move(mediaSession), sessions.makeCallPermissions(),
        [weak](const QUuid& peerID) { return resolvePeerName(weak.data(), peerID); },
        [weak, notifications = QPointer<NotificationController>(&notifications),
         profileID = record.id](IncomingCallInvite invite) {
            return announceIncomingCall(weak, notifications, profileID, std::move(invite));
        },
        std::move(environment));
}

} // namespace

// Members are initialized in the order the class declares them, whatever the order of this list:
// the chat state precedes the environment that points to it, and the session precedes the store,
// gate and call service that receive it. Moving a declaration would pass on objects that do not
// exist yet.
AccountTab::AccountTab(const AccountTabCatalog::Record& record, const SessionFactory& sessions,
                       NotificationController& notifications, QObject* parent)
    : QObject(parent)
    , m_record(record)
    , m_notifications(&notifications)
    , m_bubbleMedia(sessions.services().bubbleMedia)
    , m_ui(std::make_unique<AccountTabUIState>())
    , m_chatState(std::make_unique<ChatTabState>(sessions.makeChatMediaCapture()))
    , m_session(sessions.makeSession(record.storageID()))
    , m_chatStore(std::make_unique<ChatStore>(*m_session, chatEnvironment(sessions.services(), *m_chatState)))
    , m_chatGate(
          makeChatGate(record, *sessions.services().defaults, sessions.services().presence, *m_session))
    , m_calls(makeCallService(record, *m_session, *m_chatStore, notifications, sessions,
                              sessions.makeCallMediaSession([self = QPointer<AccountTab>(this)] {
                                  // Evaluated when the media session asks, so it yields the
                                  // nickname of that moment, or an empty text once the tab is
                                  // gone.
                                  return self ? self->title() : QString();
                              }))) {
    // These three signals cover the session and call inputs of the derived values: the token
    // affects readiness; the snapshot affects readiness, title and activity; the call state
    // affects closability. The remaining inputs, accepted account and closing flag, call
    // updateDerived() from their setters. A new input needs its own trigger, or observers keep a
    // stale value.
    connect(m_session.get(), &LiveSession::tokenChanged, this, &AccountTab::updateDerived);
    connect(m_session.get(), &LiveSession::snapshotChanged, this, &AccountTab::updateDerived);
    connect(m_calls.get(), &CallService::stateChanged, this, &AccountTab::updateDerived);
    // The media back end starts loading as a call rings either way, so an answer seldom waits for
    // it; building the tab loads nothing.
    if (const std::shared_ptr<MediaBackendWarmUp> backend = sessions.services().mediaBackend) {
        connect(m_calls.get(), &CallService::stateChanged, this, [this, backend] {
            // Runs at each state change during an active call, so start() is called repeatedly.
            // The closure shares ownership of the back end for as long as the connection exists.
            if (m_calls->state().isActive()) {
                backend->start();
            }
        });
    }
    // Sets the baseline without emitting anything, so the first signals report changes made after
    // construction.
    m_derived = derived();
}

// Services first, the session last (reverse build order); tasks still winding down find the
// session gone through their weak hold.
AccountTab::~AccountTab() = default;

NotificationController* AccountTab::notifications() const {
    return m_notifications.data();
}

bool AccountTab::isReady() const {
    // Acceptance is tied to an account id, not to the tab: if "A" was accepted and the session's
    // snapshot now names "B", the tab stops being ready until "B" is accepted.
    const auto& snapshot = m_session->snapshot();
    return !m_isClosing && m_session->hasSession() && m_acceptedAccountID && snapshot &&
           snapshot->account.id == *m_acceptedAccountID;
}

QString AccountTab::title() const {
    const auto& snapshot = m_session->snapshot();
    return snapshot ? snapshot->account.nickname : QString::fromUtf8("Новый аккаунт");
}

int AccountTab::activityCount() const {
    const auto& snapshot = m_session->snapshot();
    if (!snapshot) {
        return 0;
    }
    const auto waiting =
        std::count_if(snapshot->requests.begin(), snapshot->requests.end(), [](const auto& r) {
            return r.direction == ApprovalDirection::Incoming && r.status == ApprovalStatus::Pending;
        });
    // Two friend requests and three incoming pending requests give 5; outgoing or decided requests
    // add nothing.
    return int(snapshot->contactRequests.size() + waiting);
}

bool AccountTab::canClose() const {
    return !m_isClosing && !m_calls->state().isActive();
}

void AccountTab::purgePrivateState() {
    m_chatGate->lock();
    m_chatStore->purgePlaintext();
    m_chatState->clearPrivateState();
}

std::optional<QString> AccountTab::peerName(const QUuid& peerID) const {
    return resolvePeerName(m_session.get(), peerID);
}

QCoro::Task<void> AccountTab::notifyIncomingCall(IncomingCallInvite invite) const {
    // Passes weak pointers and values, not the tab itself, so the returned task can outlive the
    // tab.
    return announceIncomingCall(QPointer<LiveSession>(m_session.get()), m_notifications, m_record.id,
                                std::move(invite));
}

void AccountTab::setAcceptedAccountID(std::optional<QString> accountID) {
    // Setting the same id again emits nothing. The new value is stored before the signal, so a
    // slot that reads it back sees the new one.
    if (m_acceptedAccountID != accountID) {
        m_acceptedAccountID = std::move(accountID);
        const QPointer<AccountTab> self(this);
        Q_EMIT acceptedAccountIDChanged();
        // A slot may have deleted the tab during the signal; touching a member without this check
        // would then use freed memory.
        if (self) {
            updateDerived();
        }
    }
}

// Sets the flag once; repeated calls do nothing. Since isReady() and canClose() both test the
// flag, updateDerived() afterwards announces each of them that was true until now.
void AccountTab::markClosing() {
    if (!m_isClosing) {
        m_isClosing = true;
        const QPointer<AccountTab> self(this);
        Q_EMIT closingChanged();
        if (self) {
            updateDerived();
        }
    }
}

AccountTab::Derived AccountTab::derived() const {
    return Derived{isReady(), title(), activityCount(), canClose()};
}

void AccountTab::updateDerived() {
    const Derived before = m_derived;
    // Stored before any signal, so a slot that triggers another update compares against the new
    // values and does not announce the same change again. For example, when the first snapshot
    // brings a nickname and two friend requests, title and activity differ from the old copy and
    // each gets its signal.
    m_derived = derived();
    const QPointer<AccountTab> self(this);
    // An observer may drop the tab from inside one of these signals.
    if (before.isReady != m_derived.isReady) {
        Q_EMIT readyChanged();
    }
    // The weak pointer is tested first in each condition, because reading m_derived is already an
    // access to the tab.
    if (self && before.title != m_derived.title) {
        Q_EMIT titleChanged();
    }
    if (self && before.activityCount != m_derived.activityCount) {
        Q_EMIT activityCountChanged();
    }
    if (self && before.canClose != m_derived.canClose) {
        Q_EMIT canCloseChanged();
    }
}
