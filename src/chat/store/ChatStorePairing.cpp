#include "chat/store/ChatStore.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatPairing.h"
#include "core/Errors.h"
#include "core/PlatformWording.h"
#include "live/LiveModel.h"

#include <algorithm>
#include <exception>

namespace {

const QString kAutomaticMismatch =
    QStringLiteral("Ключ подтверждения не совпадает с проверенным кодом. Привязка остановлена.");
const QString kTrustedKeyExists = QStringLiteral("Доверенный ключ уже существует. Сброс остановлен.");

// The signed-in account, when the session knows it.
std::optional<QUuid> snapshotAccount(const std::optional<LiveSnapshot>& snapshot) {
    if (!snapshot) {
        return std::nullopt;
    }
    const QUuid id = QUuid::fromString(snapshot->account.id);
    return id.isNull() ? std::nullopt : std::optional(id);
}

// The bundle of a pairing code stands for `device` exactly as its keys go, parent aside.
bool sameKeys(const ChatE2EE::DeviceBundle& bundle, const ChatE2EE::LocalDevice& device) {
    const ChatE2EE::DeviceBundle& own = device.publicBundle();
    return bundle.deviceID() == device.deviceID() && bundle.identityPublicKey() == own.identityPublicKey() &&
           bundle.signedPrekey() == own.signedPrekey() && bundle.signedPrekeyID() == own.signedPrekeyID() &&
           bundle.protocolVersion() == own.protocolVersion();
}

const ChatRecords::PublicDeviceResponse* findDevice(const ChatRecords::BundleResponse& answer,
                                                    const QString& id) {
    const auto found =
        std::find_if(answer.devices.cbegin(), answer.devices.cend(),
                     [&id](const ChatRecords::PublicDeviceResponse& d) { return d.deviceID == id; });
    return found == answer.devices.cend() ? nullptr : &*found;
}

QStringList sortedCanonical(const QSet<QUuid>& ids) {
    QStringList texts;
    for (const QUuid& id : ids) {
        texts.append(ChatE2EE::canonicalUUID(id));
    }
    texts.sort();
    return texts;
}

} // namespace

std::optional<QString> ChatStore::automaticPairingRequest(const QUuid& userID, std::uint64_t identityEpoch,
                                                          const QString& rootPublicKey) {
    if (identityEpoch == 0 || m_keychain.read(userID, ChatKeychain::kDevice)) {
        return std::nullopt;
    }
    (void)ChatE2EE::decodeBase64URL(rootPublicKey, 32);
    std::optional<ChatE2EE::LocalDevice> pending = m_keychain.readPendingDevice(userID);
    if (!pending) {
        pending = ChatE2EE::LocalDevice::create(userID, identityEpoch);
    }
    if (pending->identityEpoch() != identityEpoch) {
        throw LiveError(QStringLiteral("Эпоха E2EE изменилась. Автоматическая привязка остановлена."));
    }
    const std::optional<QString> storedCode = m_keychain.pendingPairingRequest(userID);
    const std::optional<QString> storedRoot = m_keychain.pendingPairingRoot(userID);
    if (storedCode && storedRoot) {
        return storedCode;
    }
    const QString code = ChatPairing::request(*pending, hostLabel());
    m_keychain.savePendingDevice(*pending, userID, storedRoot ? storedRoot : std::optional(rootPublicKey),
                                 code);
    return code;
}

QString ChatStore::automaticPairingVerificationCode(const QUuid& userID, const QString& requestCode) {
    const ChatPairing::Request request = ChatPairing::decodeRequest(requestCode);
    const QString userText = ChatE2EE::canonicalUUID(userID);
    if (request.userID != userText) {
        throw ChatE2EE::Failure::untrustedRoot();
    }
    // The new computer binds the code to the root its request was made for.
    const std::optional<ChatE2EE::LocalDevice> pending = m_keychain.readPendingDevice(userID);
    if (pending && request.device.deviceID == ChatE2EE::canonicalUUID(pending->deviceID())) {
        if (const std::optional<QString> root = m_keychain.pendingPairingRoot(userID)) {
            return ChatPairing::verificationCode(requestCode, *root);
        }
    }
    // The trusted device binds it to the root it pinned.
    if (!m_keychain.read(userID, ChatKeychain::kDevice)) {
        throw ChatE2EE::Failure::untrustedRoot();
    }
    const std::optional<PersistedState> state = m_keychain.readState(userID);
    if (!state) {
        throw ChatE2EE::Failure::untrustedRoot();
    }
    const auto pin = state->pins.constFind(userText);
    if (pin == state->pins.cend() || pin->epoch < 0 || std::uint64_t(pin->epoch) != request.identityEpoch) {
        throw ChatE2EE::Failure::untrustedRoot();
    }
    return ChatPairing::verificationCode(requestCode, pin->rootPublicKey);
}

QCoro::Task<bool> ChatStore::completeAutomaticPairing(QString approvalCode, QString requestCode,
                                                      QString verifiedCode) {
    bool confirmed = false;
    try {
        const std::optional<LiveSnapshot>& snapshot = m_session.snapshot();
        const std::optional<QUuid> accountID = snapshotAccount(snapshot);
        const std::optional<QString> storedRoot =
            accountID ? m_keychain.pendingPairingRoot(*accountID) : std::nullopt;
        const std::optional<ChatE2EE::LocalDevice> pending =
            accountID ? m_keychain.readPendingDevice(*accountID) : std::nullopt;
        const std::optional<QString> storedRequest =
            accountID ? m_keychain.pendingPairingRequest(*accountID) : std::nullopt;
        if (storedRoot && pending && storedRequest == requestCode &&
            ChatPairing::verificationCode(requestCode, *storedRoot) == verifiedCode &&
            ChatPairing::decodeApproval(approvalCode).rootPublicKey == *storedRoot) {
            const ChatPairing::Request request = ChatPairing::decodeRequest(requestCode);
            const ChatE2EE::DeviceBundle bundle =
                ChatPairing::bundle(request.device, *accountID, request.identityEpoch);
            bundle.verifySelfSignature();
            confirmed = request.userID == snapshot->account.id &&
                        request.identityEpoch == pending->identityEpoch() && sameKeys(bundle, *pending) &&
                        !bundle.parentDeviceID() && !bundle.authorizationSignature();
        }
    } catch (...) {
        confirmed = false;
    }
    if (!confirmed) {
        setError(kAutomaticMismatch);
        co_return false;
    }
    auto completing = completePairing(std::move(approvalCode));
    co_return co_await std::move(completing);
}

QCoro::Task<bool> ChatStore::completePairing(QString approvalCode) {
    if (m_isPairing) {
        co_return false;
    }
    const std::optional<LiveSnapshot> snapshot = m_session.snapshot();
    const std::optional<QUuid> accountID = snapshotAccount(snapshot);
    if (!accountID) {
        co_return false;
    }
    setPairing(true);
    setError(std::nullopt);
    const Staleness stale = staleness();
    // The pairing flag goes down even after a purge, while the store lives.
    const QPointer<ChatStore> self(this);
    try {
        const std::optional<ChatE2EE::LocalDevice> pending = m_keychain.readPendingDevice(*accountID);
        if (!pending) {
            throw LiveError(PlatformWording::text(PlatformWording::Phrase::ChatNoPendingPairing));
        }
        const ChatPairing::Approval approval = ChatPairing::decodeApproval(approvalCode);
        const QString accountText = ChatE2EE::canonicalUUID(*accountID);
        if (approval.userID != accountText || approval.identityEpoch != pending->identityEpoch()) {
            throw LiveError(
                QStringLiteral("Подтверждение создано для другого аккаунта или другой E2EE-личности."));
        }
        const ChatE2EE::DeviceBundle bundle =
            ChatPairing::bundle(approval.device, *accountID, approval.identityEpoch);
        if (!sameKeys(bundle, *pending) || !bundle.parentDeviceID() || !bundle.authorizationSignature()) {
            throw LiveError(PlatformWording::text(PlatformWording::Phrase::ChatApprovalForAnotherKey));
        }

        auto fetching = fetchBundle(*accountID);
        const ChatRecords::BundleResponse answer = co_await std::move(fetching);
        const ChatRecords::PublicDeviceResponse* listed = findDevice(answer, approval.device.deviceID);
        if (answer.registryVersion < 0 || std::uint64_t(answer.registryVersion) < approval.registryVersion ||
            answer.rootPublicKey != approval.rootPublicKey || !listed ||
            listed->parentDeviceID != approval.device.parentDeviceID ||
            listed->authorizationSignature != approval.device.authorizationSignature) {
            throw LiveError(
                QStringLiteral("Сервер не вернул подтверждённую доверенным устройством цепочку."));
        }
        stale.check();

        // The whole chain again, from the approval's root alone.
        const QByteArray root = ChatE2EE::decodeBase64URL(approval.rootPublicKey, 32);
        const ChatE2EE::RootPin pin(*accountID, approval.identityEpoch, root);
        const ChatE2EE::RegistryCheckpoint checkpoint(*accountID, approval.identityEpoch, 1, {});
        QList<ChatE2EE::RegistryDevice> devices;
        for (const ChatRecords::PublicDeviceResponse& device : answer.devices) {
            devices.append(registryDevice(device, *accountID, approval.identityEpoch));
        }
        const ChatE2EE::VerifiedRegistry verified =
            ChatE2EE::verifyRegistry(pin, root, std::uint64_t(answer.registryVersion), checkpoint, devices);
        (void)verified.device(pending->deviceID());

        m_persisted.pins.insert(accountText,
                                PinRecord{qint64(approval.identityEpoch), approval.rootPublicKey});
        m_persisted.checkpoints.insert(
            accountText, CheckpointRecord{verified.checkpoint().minimumRegistryVersion(),
                                          sortedCanonical(verified.checkpoint().knownRevokedDeviceIDs())});
        setLocalDevice(pending);
        persist();
        m_keychain.saveDevice(*pending, *accountID);
        m_keychain.deletePendingDevice(*accountID);

        setPairingRequired(false);
        setPairingRequest(std::nullopt, std::nullopt);
        auto listing = loadPeers(*snapshot);
        co_await std::move(listing);
        stale.check();
        setPairing(false);
        co_return true;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (stale.isCurrent()) {
            setPairingRequired(true);
            if (!isCancellation(error)) {
                setError(describeError(error));
            }
        }
        if (self) {
            self->setPairing(false);
        }
    }
    co_return false;
}

void ChatStore::restartAutomaticPairing(const QUuid& userID) {
    if (m_keychain.read(userID, ChatKeychain::kDevice) || m_isPairing) {
        throw LiveError(kTrustedKeyExists);
    }
    m_keychain.deletePendingDevice(userID);
    setPairingRequest(std::nullopt, std::nullopt);
}

QCoro::Task<std::optional<QString>> ChatStore::authorizePairing(QString requestCode) {
    if (m_isPairing) {
        co_return std::nullopt;
    }
    setPairing(true);
    setError(std::nullopt);
    const Staleness stale = staleness();
    // The pairing flag goes down even after a purge, while the store lives.
    const QPointer<ChatStore> self(this);
    try {
        if (!m_localDevice) {
            throw LiveError(QStringLiteral("Доверенное E2EE-устройство не готово."));
        }
        // A copy: every step signs and addresses with the device this authorisation began with.
        const ChatE2EE::LocalDevice local = *m_localDevice;
        const ChatPairing::Request request = ChatPairing::decodeRequest(requestCode);
        if (request.userID != ChatE2EE::canonicalUUID(local.userID()) ||
            request.identityEpoch != local.identityEpoch()) {
            throw LiveError(QStringLiteral("Запрос создан для другого аккаунта или другой E2EE-личности."));
        }
        const ChatE2EE::DeviceBundle bundle =
            ChatPairing::bundle(request.device, local.userID(), request.identityEpoch);

        auto verifying = verifiedRegistry(local.userID(), true);
        const ChatE2EE::VerifiedRegistry own = co_await std::move(verifying);
        stale.check();
        const ChatE2EE::DeviceBundle authorized = local.authorizing(bundle);
        const QString signatureText = ChatE2EE::base64URLEncodedString(*authorized.authorizationSignature());
        const QByteArray root = own.pin().rootIdentityPublicKey();

        const ChatE2EE::VerifiedDevice* registered = nullptr;
        try {
            registered = &own.device(bundle.deviceID());
        } catch (const ChatE2EE::Failure&) {
            registered = nullptr;
        }
        if (registered) {
            auto fetching = fetchBundle(local.userID());
            const ChatRecords::BundleResponse answer = co_await std::move(fetching);
            stale.check();
            const ChatRecords::PublicDeviceResponse* entry = findDevice(answer, request.device.deviceID);
            if (registered->identityPublicKey() != bundle.identityPublicKey() ||
                registered->signedPrekey() != bundle.signedPrekey() || !entry || entry->revoked ||
                entry->registryVersion <= 0 ||
                entry->parentDeviceID != ChatE2EE::canonicalUUID(local.deviceID()) ||
                entry->authorizationSignature != signatureText) {
                throw LiveError(QStringLiteral("Этот ключ уже зарегистрирован другим подтверждением."));
            }
            const QString code = ChatPairing::approval(local.userID(), request.identityEpoch, root,
                                                       std::uint64_t(entry->registryVersion), authorized,
                                                       request.device.label);
            setPairing(false);
            co_return code;
        }

        const QByteArray body = ChatRecords::registrationBody(
            request.identityEpoch, own.checkpoint().minimumRegistryVersion(), local.deviceID(),
            *authorized.authorizationSignature(), deviceJSON(authorized, request.device.label));
        auto registering = chatRequest(QStringLiteral("/mobile/chat/devices"), "POST", body);
        const ChatRecords::Mutation mutation = ChatRecords::Mutation::decode(co_await std::move(registering));
        stale.check();
        auto reverifying = verifiedRegistry(local.userID(), true);
        const ChatE2EE::VerifiedRegistry updated = co_await std::move(reverifying);
        stale.check();
        bool listed = true;
        try {
            (void)updated.device(bundle.deviceID());
        } catch (const ChatE2EE::Failure&) {
            listed = false;
        }
        if (!listed || mutation.registryVersion != updated.checkpoint().minimumRegistryVersion()) {
            throw LiveError(QStringLiteral("Сервер не подтвердил новый реестр устройств."));
        }
        const QString code =
            ChatPairing::approval(local.userID(), request.identityEpoch, root, mutation.registryVersion,
                                  authorized, request.device.label);
        setPairing(false);
        co_return code;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (stale.isCurrent() && !isCancellation(error)) {
            setError(describeError(error));
        }
        if (self) {
            self->setPairing(false);
        }
    }
    co_return std::nullopt;
}
