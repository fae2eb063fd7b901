#include "chat/store/ChatStore.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatPairing.h"
#include "core/Errors.h"
#include "core/PlatformWording.h"
#include "live/LiveModel.h"

namespace {

using namespace Qt::StringLiterals;

const QString kLocalKeyMismatch =
    u"Локальный E2EE-ключ не соответствует активной личности. Чаты заблокированы."_s;
const QString kHiddenIdentity =
    u"Сервер скрыл ранее созданную E2EE-личность. Повторная регистрация остановлена, "
    u"чтобы не обойти закреплённый корневой ключ."_s;

} // namespace

void ChatStore::loadPersistedIdentity(const QUuid& accountID) {
    const async::ChangeBatch batch(m_changes);
    m_trust.load(accountID);
    // Known only now: which account's folder the downloads write into.
    m_attachments.removeAbandonedPartials();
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

QCoro::Task<void> ChatStore::establishOwnIdentity(QUuid userID, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    auto fetching = m_channel.fetchPublishedBundle(userID, stop);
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
        ChatServiceChannel::requireRegistryOf(*bundle, userID);
        const QUuid deviceID = local.deviceID();
        auto storing = m_channel.verifyAndStore(std::move(*bundle), true, stop);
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

    auto refetching = m_channel.fetchBundle(userID, stop);
    const ChatRecords::BundleResponse confirmed = co_await std::move(refetching);
    stale.check();
    ChatServiceChannel::requireRegistryOf(confirmed, userID);
    auto storing = m_channel.verifyAndStore(confirmed, true, stop);
    co_await std::move(storing);
}

void ChatStore::publishTrustNotes(ChatTrust::Notes notes) {
    if (notes.rootWarning) {
        setRootWarning(std::move(*notes.rootWarning));
    }
    if (notes.safetyNumber) {
        ChatSafetyNumbers numbers = m_safetyNumbers;
        numbers.insert(notes.safetyNumber->first, std::move(notes.safetyNumber->second));
        setSafetyNumbers(std::move(numbers));
    }
}
