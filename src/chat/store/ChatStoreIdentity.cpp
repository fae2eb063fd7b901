#include "chat/store/ChatStore.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatPairing.h"
#include "core/Errors.h"
#include "core/PlatformWording.h"
#include "core/Uuid.h"
#include "live/LiveModel.h"

#include <algorithm>
#include <limits>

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

QString changedRootWarning(bool isOwn) {
    return u"Корневой ключ "_s + (isOwn ? u"вашей личности"_s : u"собеседника"_s) +
           u" изменился. Чаты заблокированы до ручной проверки safety number."_s;
}

// A registry answer names its user; one naming another user than the one asked for is refused
// before anything is pinned or shown, or the service could make one user's registry speak for
// another.
void requireRegistryOf(const ChatRecords::BundleResponse& bundle, const QUuid& userID) {
    if (parseUuid(bundle.userID, UuidCase::AnyCase) != userID) {
        throw ChatE2EE::Failure::invalidDeviceChain();
    }
}

// Values the unsigned protocol fields cannot hold make the answer malformed as a whole.
[[noreturn]] void malformed(QLatin1StringView key) {
    throw DecodingError(DecodingError::Kind::Corrupted, u"$.devices."_s + key);
}

std::uint32_t unsigned32(qint64 value, QLatin1StringView key) {
    if (value < 0 || value > qint64(std::numeric_limits<std::uint32_t>::max())) {
        malformed(key);
    }
    return std::uint32_t(value);
}

std::uint64_t unsigned64(qint64 value, QLatin1StringView key) {
    if (value < 0) {
        malformed(key);
    }
    return std::uint64_t(value);
}

} // namespace

void ChatStore::loadPersistedIdentity(const QUuid& accountID) {
    const async::ChangeBatch batch(m_changes);
    // Both reads first: a failure of either leaves the store as it was.
    std::optional<PersistedState> state = m_keychain.readState(accountID);
    std::optional<ChatE2EE::LocalDevice> device = m_keychain.readDevice(accountID);
    m_persisted = state ? std::move(*state) : PersistedState();
    m_loadedAccountID = accountID;
    setLocalDevice(std::move(device));
    m_changes.mark(Change::reactions | Change::pins | Change::readSequences);
}

std::optional<ChatE2EE::LocalDevice> ChatStore::trustedDevice(const QUuid& accountID) {
    if (!m_localDevice || m_loadedAccountID != accountID) {
        loadPersistedIdentity(accountID);
    }
    if (!m_localDevice || m_localDevice->userID() != accountID) {
        return std::nullopt;
    }
    return m_localDevice;
}

void ChatStore::saveCallEventCursor(std::uint64_t cursor) {
    const std::optional<std::uint64_t> previous = m_persisted.callEventCursor;
    m_persisted.callEventCursor = cursor;
    try {
        persist();
    } catch (...) {
        m_persisted.callEventCursor = previous;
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

QCoro::Task<ChatE2EE::VerifiedRegistry> ChatStore::verifiedRegistry(QUuid userID, bool isOwn,
                                                                    std::stop_token stop) {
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
    if (!bundle) {
        throw LiveError(isOwn ? kOwnIdentityMissing : kPeerIdentityMissing);
    }
    requireRegistryOf(*bundle, userID);
    co_return verify(*bundle, isOwn);
}

QCoro::Task<void> ChatStore::establishOwnIdentity(QUuid userID, std::stop_token stop) {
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

    if (bundle && !m_localDevice) {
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
        const ChatE2EE::LocalDevice& local = *m_localDevice;
        if (local.userID() != userID || bundle->identityEpoch < 1 ||
            local.identityEpoch() != std::uint64_t(bundle->identityEpoch)) {
            throw LiveError(kLocalKeyMismatch);
        }
        requireRegistryOf(*bundle, userID);
        const ChatE2EE::VerifiedRegistry registry = verify(*bundle, true);
        static_cast<void>(registry.device(local.deviceID()));
        // Assigned again so that observers see the confirmation.
        setLocalDevice(m_localDevice);
        setPairingRequired(false);
        setPairingRequest(std::nullopt, std::nullopt);
        co_return;
    }

    // No identity on the service. Any trace of an earlier one stops here: registering again would
    // let the service replace a pinned root by hiding the registry.
    const std::optional<ChatE2EE::LocalDevice> pending = m_keychain.readPendingDevice(userID);
    const QString key = ChatE2EE::canonicalUUID(userID);
    if (m_localDevice || m_persisted.pins.contains(key) || pending) {
        throw LiveError(kHiddenIdentity);
    }
    // Without the account's trust state loaded no earlier pin can be ruled out, and the pin of the new
    // device could not be kept: stop before anything is made.
    if (m_loadedAccountID != userID) {
        throw LiveError(u"Не удалось сохранить состояние доверия E2EE."_s);
    }
    ChatE2EE::LocalDevice genesis = ChatE2EE::LocalDevice::create(userID, 1);
    m_keychain.saveDevice(genesis, userID);
    setLocalDevice(genesis);
    // Pinned before the service answers: the registry fetched back must carry this very root.
    m_persisted.pins.insert(
        key, PinRecord{1, ChatE2EE::base64URLEncodedString(genesis.publicBundle().identityPublicKey())});
    m_persisted.checkpoints.insert(key, CheckpointRecord{1, {}});
    persist();

    const QByteArray body = ChatRecords::bootstrapBody(deviceJSON(genesis.publicBundle(), std::nullopt));
    auto posting = chatRequest(u"/mobile/chat/devices/bootstrap"_s, "POST", body, stop);
    co_await std::move(posting);
    stale.check();

    auto refetching = fetchBundle(userID, stop);
    const ChatRecords::BundleResponse confirmed = co_await std::move(refetching);
    stale.check();
    requireRegistryOf(confirmed, userID);
    static_cast<void>(verify(confirmed, true));
}

ChatE2EE::RegistryDevice ChatStore::registryDevice(const ChatRecords::PublicDeviceResponse& device,
                                                   const QUuid& userID, std::uint64_t epoch) {
    using ChatE2EE::decodeBase64URL;
    using ChatE2EE::parseCanonicalUUID;
    const QUuid deviceID = parseCanonicalUUID(device.deviceID);
    std::optional<QUuid> parentID;
    if (device.parentDeviceID) {
        parentID = parseCanonicalUUID(*device.parentDeviceID);
    }
    const std::uint32_t protocolVersion = unsigned32(device.protocolVersion, "protocol_version"_L1);
    QByteArray identityKey = decodeBase64URL(device.identityPublicKey, 32);
    const std::uint32_t prekeyID = unsigned32(device.signedPrekeyID, "signed_prekey_id"_L1);
    QByteArray prekey = decodeBase64URL(device.signedPrekey, 32);
    QByteArray prekeySignature = decodeBase64URL(device.signedPrekeySignature, 64);
    QByteArray bundleSignature = decodeBase64URL(device.bundleSignature, 64);
    std::optional<QByteArray> authorization;
    if (device.authorizationSignature) {
        authorization = decodeBase64URL(*device.authorizationSignature, 64);
    }
    std::optional<ChatE2EE::RevocationProof> revocation;
    if (device.revoked) {
        if (!device.revokedByDeviceID || !device.revocationRegistryVersion || !device.revocationSignature) {
            throw ChatE2EE::Failure::invalidDeviceChain();
        }
        const QUuid signer = parseCanonicalUUID(*device.revokedByDeviceID);
        const std::uint64_t revokedAt =
            unsigned64(*device.revocationRegistryVersion, "revocation_registry_version"_L1);
        revocation.emplace(signer, deviceID, revokedAt, decodeBase64URL(*device.revocationSignature, 64));
    }
    const std::uint64_t registryVersion = unsigned64(device.registryVersion, "registry_version"_L1);
    ChatE2EE::DeviceBundle bundle(userID, epoch, deviceID, protocolVersion, std::move(identityKey), prekeyID,
                                  std::move(prekey), std::move(prekeySignature), std::move(bundleSignature),
                                  parentID, std::move(authorization));
    return ChatE2EE::RegistryDevice(std::move(bundle), registryVersion, std::move(revocation));
}

ChatE2EE::VerifiedRegistry ChatStore::verify(const ChatRecords::BundleResponse& answer, bool isOwn) {
    const std::optional<QUuid> parsedUser = parseUuid(answer.userID, UuidCase::AnyCase);
    if (!parsedUser || answer.identityEpoch < 1 || answer.registryVersion < 1) {
        throw ChatE2EE::Failure::invalidDeviceChain();
    }
    const QUuid userID = *parsedUser;
    const QString key = ChatE2EE::canonicalUUID(userID);
    const auto epoch = std::uint64_t(answer.identityEpoch);
    const QByteArray root = ChatE2EE::decodeBase64URL(answer.rootPublicKey, 32);

    const auto storedPin = m_persisted.pins.constFind(key);
    if (isOwn && storedPin == m_persisted.pins.cend()) {
        // Without a pin the own root is trusted only when this computer made it.
        const bool madeHere = m_localDevice && m_localDevice->userID() == userID &&
                              m_localDevice->identityEpoch() == epoch &&
                              m_localDevice->publicBundle().identityPublicKey() == root;
        if (!madeHere) {
            setRootWarning(PlatformWording::text(PlatformWording::Phrase::ChatForeignOwnRoot));
            throw ChatE2EE::Failure::untrustedRoot();
        }
    }
    if (storedPin != m_persisted.pins.cend()) {
        const bool samePin = storedPin->epoch == answer.identityEpoch &&
                             ChatE2EE::decodeBase64URL(storedPin->rootPublicKey, 32) == root;
        if (!samePin) {
            setRootWarning(changedRootWarning(isOwn));
            throw ChatE2EE::Failure::untrustedRoot();
        }
    }

    const ChatE2EE::RootPin pin(userID, epoch, root);
    // Shown before the chain is checked, so a user whose chain fails still shows the number of the
    // root it presented.
    ChatSafetyNumbers numbers = m_safetyNumbers;
    numbers.insert(userID, pin.safetyNumber());
    setSafetyNumbers(std::move(numbers));

    std::uint64_t minimumVersion = 1;
    QSet<QUuid> knownRevoked;
    const auto storedCheckpoint = m_persisted.checkpoints.constFind(key);
    if (storedCheckpoint != m_persisted.checkpoints.cend()) {
        minimumVersion = storedCheckpoint->minimumVersion;
        for (const QString& text : storedCheckpoint->revokedDeviceIDs) {
            if (const std::optional<QUuid> id = parseUuid(text, UuidCase::AnyCase)) {
                knownRevoked.insert(*id);
            }
        }
    }
    const ChatE2EE::RegistryCheckpoint checkpoint(userID, epoch, minimumVersion, std::move(knownRevoked));

    QList<ChatE2EE::RegistryDevice> devices;
    devices.reserve(qsizetype(answer.devices.size()));
    for (const ChatRecords::PublicDeviceResponse& device : answer.devices) {
        devices.append(registryDevice(device, userID, epoch));
    }
    ChatE2EE::VerifiedRegistry registry =
        ChatE2EE::verifyRegistry(pin, root, std::uint64_t(answer.registryVersion), checkpoint, devices);
    if (isOwn && m_localDevice) {
        static_cast<void>(registry.device(m_localDevice->deviceID()));
    }

    QStringList revoked;
    for (const QUuid& id : registry.checkpoint().knownRevokedDeviceIDs()) {
        revoked.append(ChatE2EE::canonicalUUID(id));
    }
    std::sort(revoked.begin(), revoked.end());
    const PinRecord newPin{answer.identityEpoch, answer.rootPublicKey};
    CheckpointRecord newCheckpoint{registry.checkpoint().minimumRegistryVersion(), std::move(revoked)};
    // A registry that moved nothing leaves the stored record as it is: rewriting the whole trust
    // state for every send and page load would cost more the longer the history grows.
    if (m_persisted.pins.value(key) == newPin && m_persisted.checkpoints.value(key) == newCheckpoint) {
        return registry;
    }
    m_persisted.pins.insert(key, newPin);
    m_persisted.checkpoints.insert(key, std::move(newCheckpoint));
    persist();
    return registry;
}
