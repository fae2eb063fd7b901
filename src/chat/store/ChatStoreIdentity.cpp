#include "chat/store/ChatStore.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatPairing.h"
#include "core/Errors.h"
#include "core/PlatformWording.h"
#include "core/Uuid.h"
#include "live/LiveModel.h"

#include <QScopeGuard>

namespace {

using namespace Qt::StringLiterals;

constexpr int kNotFound = 404;

const QString kLocalKeyMismatch =
    u"Локальный E2EE-ключ не соответствует активной личности. Чаты заблокированы."_s;
const QString kHiddenIdentity =
    u"Сервер скрыл ранее созданную E2EE-личность. Повторная регистрация остановлена, "
    u"чтобы не обойти закреплённый корневой ключ."_s;
const QString kOwnIdentityMissing = u"E2EE-личность недоступна."_s;
const QString kPeerIdentityMissing =
    u"У собеседника ещё не настроены защищённые чаты. Попросите его открыть раздел "
    u"«Чаты» в Velarin, затем повторите отправку."_s;

// A registry answer names its user; one naming another user than the one asked for is refused
// before anything is pinned or shown, or the service could make one user's registry speak for
// another.
void requireRegistryOf(const ChatRecords::BundleResponse& bundle, const QUuid& userID) {
    if (parseUuid(bundle.userID, UuidCase::AnyCase) != userID) {
        throw ChatE2EE::Failure::invalidDeviceChain();
    }
}

} // namespace

void ChatStore::loadPersistedIdentity(const QUuid& accountID) {
    const async::ChangeBatch batch(m_changes);
    m_trust.load(accountID);
    m_changes.mark(Change::localDevice | Change::reactions | Change::pins | Change::readSequences);
}

std::optional<ChatE2EE::LocalDevice> ChatStore::trustedDevice(const QUuid& accountID) {
    if (!m_trust.localDevice() || m_trust.loadedAccountID() != accountID) {
        loadPersistedIdentity(accountID);
    }
    if (!m_trust.localDevice() || m_trust.localDevice()->userID() != accountID) {
        return std::nullopt;
    }
    return m_trust.localDevice();
}

void ChatStore::saveCallEventCursor(std::uint64_t cursor) {
    const std::optional<std::uint64_t> previous = m_trust.persisted().callEventCursor;
    m_trust.persisted().callEventCursor = cursor;
    try {
        m_trust.persistNow();
    } catch (...) {
        m_trust.persisted().callEventCursor = previous;
        throw;
    }
}

QJsonObject ChatStore::deviceJSON(const ChatE2EE::DeviceBundle& bundle,
                                  const std::optional<QString>& label) const {
    // An empty label given by the caller is kept; only a missing one falls back to the host's name.
    return ChatRecords::deviceBody(bundle, label ? *label : hostLabel());
}

QString ChatStore::hostLabel() const {
    const std::optional<QString> name = m_environment.hostName ? m_environment.hostName() : std::nullopt;
    return PlatformWording::deviceName(name.value_or(QString()));
}

QCoro::Task<QByteArray> ChatStore::chatRequest(QString path, QByteArray method,
                                               std::optional<QByteArray> body, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    std::exception_ptr failure;
    try {
        auto requesting = m_session.chatJSON(std::move(path), std::move(method), std::move(body), stop);
        QByteArray answer = co_await std::move(requesting);
        stale.check();
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // A purge meanwhile turns any failure into a cancellation, which is never shown.
    stale.check();
    std::rethrow_exception(failure);
}

QCoro::Task<ChatRecords::BundleResponse> ChatStore::fetchBundle(QUuid userID, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    auto requesting = chatRequest(u"/mobile/chat/devices?user_id="_s + ChatE2EE::canonicalUUID(userID), "GET",
                                  std::nullopt, stop);
    const QByteArray body = co_await std::move(requesting);
    stale.check();
    co_return ChatRecords::BundleResponse::decode(body);
}

QCoro::Task<std::optional<ChatRecords::BundleResponse>>
ChatStore::fetchPublishedBundle(QUuid userID, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    std::optional<ChatRecords::BundleResponse> bundle;
    try {
        auto fetching = fetchBundle(userID, stop);
        bundle = co_await std::move(fetching);
    } catch (const LiveHTTPError& error) {
        if (error.status() != kNotFound) {
            throw;
        }
    }
    stale.check();
    co_return bundle;
}

QCoro::Task<ChatE2EE::VerifiedRegistry> ChatStore::verifiedRegistry(QUuid userID, bool isOwn,
                                                                    std::stop_token stop) {
    auto fetching = fetchPublishedBundle(userID, stop);
    std::optional<ChatRecords::BundleResponse> bundle = co_await std::move(fetching);
    if (!bundle) {
        throw LiveError(isOwn ? kOwnIdentityMissing : kPeerIdentityMissing);
    }
    requireRegistryOf(*bundle, userID);
    auto storing = verifyAndStore(std::move(*bundle), isOwn, stop);
    co_return co_await std::move(storing);
}

QCoro::Task<ChatE2EE::VerifiedRegistry> ChatStore::verifyAndStore(ChatRecords::BundleResponse bundle,
                                                                  bool isOwn, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    Verified verified = verify(bundle, isOwn);
    if (verified.advanced) {
        auto storing = persist();
        co_await std::move(storing);
        stale.check();
    }
    co_return std::move(verified.registry);
}

QCoro::Task<void> ChatStore::establishOwnIdentity(QUuid userID, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    auto fetching = fetchPublishedBundle(userID, stop);
    std::optional<ChatRecords::BundleResponse> bundle = co_await std::move(fetching);

    if (bundle && !m_trust.localDevice()) {
        // The account has an identity elsewhere: this computer waits to be paired. The pending
        // device is reused whatever its epoch, so its request code stays the same across starts.
        std::optional<ChatE2EE::LocalDevice> pending = m_keychain.readPendingDevice(userID);
        if (!pending) {
            if (bundle->identityEpoch < 1) {
                throw ChatE2EE::Failure::invalidDeviceChain();
            }
            pending = ChatE2EE::LocalDevice::create(userID, std::uint64_t(bundle->identityEpoch));
            m_keychain.savePendingDevice(*pending, userID, std::nullopt, std::nullopt);
        }
        const QString code = ChatPairing::request(*pending, hostLabel());
        setPairingRequired(true);
        setPairingRequest(code, ChatPairing::fingerprint(code));
        throw LiveError(PlatformWording::text(PlatformWording::Phrase::ChatPairingNeeded));
    }

    if (bundle) {
        const ChatE2EE::LocalDevice& local = *m_trust.localDevice();
        if (local.userID() != userID || bundle->identityEpoch < 1 ||
            local.identityEpoch() != std::uint64_t(bundle->identityEpoch)) {
            throw LiveError(kLocalKeyMismatch);
        }
        requireRegistryOf(*bundle, userID);
        const QUuid deviceID = local.deviceID();
        auto storing = verifyAndStore(std::move(*bundle), true, stop);
        const ChatE2EE::VerifiedRegistry registry = co_await std::move(storing);
        stale.check();
        static_cast<void>(registry.device(deviceID));
        // Assigned again so that observers see the confirmation.
        setLocalDevice(m_trust.localDevice());
        setPairingRequired(false);
        setPairingRequest(std::nullopt, std::nullopt);
        co_return;
    }

    // No identity on the service. Any trace of an earlier one stops here: registering again would
    // let the service replace a pinned root by hiding the registry.
    const std::optional<ChatE2EE::LocalDevice> pending = m_keychain.readPendingDevice(userID);
    const QString key = ChatE2EE::canonicalUUID(userID);
    if (m_trust.localDevice() || m_trust.persisted().pins.contains(key) || pending) {
        throw LiveError(kHiddenIdentity);
    }
    // Without the account's trust state loaded no earlier pin can be ruled out, and the pin of the new
    // device could not be kept: stop before anything is made.
    if (m_trust.loadedAccountID() != userID) {
        throw LiveError(u"Не удалось сохранить состояние доверия E2EE."_s);
    }
    ChatE2EE::LocalDevice genesis = ChatE2EE::LocalDevice::create(userID, 1);
    m_keychain.saveDevice(genesis, userID);
    setLocalDevice(genesis);
    // Pinned before the service answers: the registry fetched back must carry this very root.
    m_trust.persisted().pins.insert(
        key, PinRecord{1, ChatE2EE::base64URLEncodedString(genesis.publicBundle().identityPublicKey())});
    m_trust.persisted().checkpoints.insert(key, CheckpointRecord{1, {}});
    auto storingPin = persist();
    co_await std::move(storingPin);
    stale.check();

    const QByteArray body = ChatRecords::bootstrapBody(deviceJSON(genesis.publicBundle(), std::nullopt));
    auto posting = chatRequest(u"/mobile/chat/devices/bootstrap"_s, "POST", body, stop);
    co_await std::move(posting);
    stale.check();

    auto refetching = fetchBundle(userID, stop);
    const ChatRecords::BundleResponse confirmed = co_await std::move(refetching);
    stale.check();
    requireRegistryOf(confirmed, userID);
    auto storing = verifyAndStore(confirmed, true, stop);
    co_await std::move(storing);
}

ChatStore::Verified ChatStore::verify(const ChatRecords::BundleResponse& answer, bool isOwn) {
    ChatTrust::Notes notes;
    // Published however the verification ends: a refused root shows its warning, a failed chain the
    // number of the root it presented.
    const auto publish = qScopeGuard([this, &notes] {
        if (notes.rootWarning) {
            setRootWarning(std::move(*notes.rootWarning));
        }
        if (notes.safetyNumber) {
            ChatSafetyNumbers numbers = m_safetyNumbers;
            numbers.insert(notes.safetyNumber->first, std::move(notes.safetyNumber->second));
            setSafetyNumbers(std::move(numbers));
        }
    });
    return m_trust.verify(answer, isOwn, notes);
}
