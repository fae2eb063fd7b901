/*
 * Links a new device to an account and lets an already linked one vouch for it. On the new device
 * a pending key waits in the keychain while its request code is taken to the other device. The
 * approval that comes back is checked against that key, then against the registry the service
 * returns, and only then is the root pinned and the key stored as the account's device. On the
 * linked device, authorizePairing turns a request code into an approval code. completePairing and
 * authorizePairing share m_isPairing, so neither starts while the other runs, and both report
 * failures through the store's error text.
 */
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
    // Malformed text parses to a null id, so a snapshot with an unreadable account id counts as
    // having no account.
    const QUuid id = QUuid::fromString(snapshot->account.id);
    return id.isNull() ? std::nullopt : std::optional(id);
}

// The bundle of a pairing code stands for `device` exactly as its keys go, parent aside.
bool sameKeys(const ChatE2EE::DeviceBundle& bundle, const ChatE2EE::LocalDevice& device) {
    // The parent is left out because the same keys occur both ways: a request's bundle must have
    // no parent or authorization signature, an approval's must have both. Callers test that part
    // themselves.
    const ChatE2EE::DeviceBundle& own = device.publicBundle();
    return bundle.deviceID() == device.deviceID() && bundle.identityPublicKey() == own.identityPublicKey() &&
           bundle.signedPrekey() == own.signedPrekey() && bundle.signedPrekeyID() == own.signedPrekeyID() &&
           bundle.protocolVersion() == own.protocolVersion();
}

// A QSet iterates in no fixed order; sorting makes the stored checkpoint list the same for the
// same set of ids.
QStringList sortedCanonical(const QSet<QUuid>& ids) {
    QStringList texts;
    for (const QUuid& id : ids) {
        texts.append(ChatE2EE::canonicalUUID(id));
    }
    texts.sort();
    return texts;
}

// An approval for `pending` of `accountID`, checked before anything is asked of the service.
void requireApprovalOf(const ChatPairing::Approval& approval, const ChatE2EE::LocalDevice& pending,
                       const QUuid& accountID) {
    if (approval.userID != ChatE2EE::canonicalUUID(accountID) ||
        approval.identityEpoch != pending.identityEpoch()) {
        throw LiveError(
            QStringLiteral("Подтверждение создано для другого аккаунта или другой E2EE-личности."));
    }
    const ChatE2EE::DeviceBundle bundle =
        ChatPairing::bundle(approval.device, accountID, approval.identityEpoch);
    // The approval must name exactly the keys waiting here and must already carry the approving
    // device's signature; a bare copy of the request fails on the missing parent.
    if (!sameKeys(bundle, pending) || !bundle.parentDeviceID() || !bundle.authorizationSignature()) {
        throw LiveError(PlatformWording::text(PlatformWording::Phrase::ChatApprovalForAnotherKey));
    }
}

// The service's registry carries the approval's root and lists the approved device as approved.
void requireApprovedListing(const ChatRecords::BundleResponse& answer,
                            const ChatPairing::Approval& approval) {
    const ChatRecords::PublicDeviceResponse* listed =
        ChatDeviceAuthorizer::findDevice(answer, approval.device.deviceID);
    // The sign is tested before the cast, since -1 would turn into the largest unsigned value and
    // pass as a very new registry. A newer registry than the approval's is fine: for an approval
    // at version 7, an answer at 7 or 9 passes and 6 is refused. The null test on `listed` has to
    // precede the reads through it.
    if (answer.registryVersion < 0 || std::uint64_t(answer.registryVersion) < approval.registryVersion ||
        answer.rootPublicKey != approval.rootPublicKey || !listed ||
        listed->parentDeviceID != approval.device.parentDeviceID ||
        listed->authorizationSignature != approval.device.authorizationSignature) {
        throw LiveError(QStringLiteral("Сервер не вернул подтверждённую доверенным устройством цепочку."));
    }
}

// The device a request asks to authorise, for the account and identity of `local` only.
ChatE2EE::DeviceBundle requestedBundle(const ChatPairing::Request& request,
                                       const ChatE2EE::LocalDevice& local) {
    if (request.userID != ChatE2EE::canonicalUUID(local.userID()) ||
        request.identityEpoch != local.identityEpoch()) {
        throw LiveError(QStringLiteral("Запрос создан для другого аккаунта или другой E2EE-личности."));
    }
    return ChatPairing::bundle(request.device, local.userID(), request.identityEpoch);
}

} // namespace

std::optional<QString> ChatStore::automaticPairingRequest(const QUuid& userID, std::uint64_t identityEpoch,
                                                          const QString& rootPublicKey) {
    // An account that already has a device key needs no pairing, so there is no code to show.
    if (identityEpoch == 0 || m_keychain.read(userID, ChatKeychain::kDevice)) {
        return std::nullopt;
    }
    (void)ChatE2EE::decodeBase64URL(rootPublicKey, 32);
    // An unfinished pairing goes on with its stored key, so a request code already taken to the
    // other device still matches.
    std::optional<ChatE2EE::LocalDevice> pending = m_keychain.readPendingDevice(userID);
    if (!pending) {
        pending = ChatE2EE::LocalDevice::create(userID, identityEpoch);
    }
    if (pending->identityEpoch() != identityEpoch) {
        throw LiveError(QStringLiteral("Эпоха E2EE изменилась. Автоматическая привязка остановлена."));
    }
    const std::optional<QString> storedCode = m_keychain.pendingPairingRequest(userID);
    const std::optional<QString> storedRoot = m_keychain.pendingPairingRoot(userID);
    // Both halves are needed to reuse the code, because completeAutomaticPairing compares against
    // the stored request and the stored root alike. If either is absent, a fresh code is made for
    // the same pending key.
    if (storedCode && storedRoot) {
        return storedCode;
    }
    const QString code = ChatPairing::request(*pending, hostLabel());
    // A root stored earlier wins over the argument, which is used only when none was kept. Saving
    // comes before the code is returned, so a code that gets shown can be recognised later.
    m_keychain.savePendingDevice(*pending, userID, storedRoot ? storedRoot : std::optional(rootPublicKey),
                                 code);
    return code;
}

// Each side derives the code from the request text and the root it holds itself, so the codes
// agree when both hold the same root. A request of another account is refused, and so is one for
// which this device has no root to offer.
QString ChatStore::automaticPairingVerificationCode(const QUuid& userID, const QString& requestCode) {
    const ChatPairing::Request request = ChatPairing::decodeRequest(requestCode);
    const QString userText = ChatE2EE::canonicalUUID(userID);
    if (request.userID != userText) {
        throw ChatE2EE::Failure::untrustedRoot();
    }
    // The new computer binds the code to the root its request was made for.
    const std::optional<ChatE2EE::LocalDevice> pending = m_keychain.readPendingDevice(userID);
    // A request made by another device, or a pending device without a stored root, falls through
    // to the pinned root below.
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
    // The pin must belong to the identity epoch named in the request; a negative stored epoch is
    // refused before the cast could turn it into a large valid-looking number.
    if (pin == state->pins.cend() || pin->epoch < 0 || std::uint64_t(pin->epoch) != request.identityEpoch) {
        throw ChatE2EE::Failure::untrustedRoot();
    }
    return ChatPairing::verificationCode(requestCode, pin->rootPublicKey);
}

// A gate in front of completePairing: the three codes must fit what this device stored when it
// made the request. On a mismatch the error is set and pairing never starts, so the pending key
// stays as it was.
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
        // The order matters: storedRoot and pending are tested before they are dereferenced, and a
        // stored root also implies that accountID is set. The verification code is computed anew
        // from the stored root instead of being taken from the caller.
        if (storedRoot && pending && storedRequest == requestCode &&
            ChatPairing::verificationCode(requestCode, *storedRoot) == verifiedCode &&
            ChatPairing::decodeApproval(approvalCode).rootPublicKey == *storedRoot) {
            const ChatPairing::Request request = ChatPairing::decodeRequest(requestCode);
            const ChatE2EE::DeviceBundle bundle =
                ChatPairing::bundle(request.device, *accountID, request.identityEpoch);
            bundle.verifySelfSignature();
            // The request must describe the pending key itself and carry no parent or signature,
            // as a device nobody has approved yet.
            confirmed = request.userID == snapshot->account.id &&
                        request.identityEpoch == pending->identityEpoch() && sameKeys(bundle, *pending) &&
                        !bundle.parentDeviceID() && !bundle.authorizationSignature();
        }
    } catch (...) {
        // A code that fails to decode or a signature that fails to verify ends in the same message
        // as a mismatch.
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
    // A copy, because the session's snapshot may change during the waits below and loadPeers needs
    // the one this pairing began with.
    const std::optional<LiveSnapshot> snapshot = m_session.snapshot();
    const std::optional<QUuid> accountID = snapshotAccount(snapshot);
    if (!accountID) {
        co_return false;
    }
    // Raised before the first wait, so a second call made meanwhile returns false at the check
    // above.
    setPairing(true);
    setError(std::nullopt);
    const Staleness stale = staleness();
    // The pairing flag goes down even after a purge, while the store lives.
    // Judged by the owner alone: the flags and errors set here are ended however the work ended.
    const async::Staleness alive(this, {});
    try {
        const std::optional<ChatE2EE::LocalDevice> pending = m_keychain.readPendingDevice(*accountID);
        if (!pending) {
            throw LiveError(PlatformWording::text(PlatformWording::Phrase::ChatNoPendingPairing));
        }
        const ChatPairing::Approval approval = ChatPairing::decodeApproval(approvalCode);
        // Purely local checks come first; an approval for other keys costs no request to the
        // service.
        requireApprovalOf(approval, *pending, *accountID);

        auto verifying = verifyApprovedRegistry(*accountID, approval, pending->deviceID());
        const ChatE2EE::VerifiedRegistry verified = co_await std::move(verifying);
        stale.check();

        const ChatE2EE::RegistryCheckpoint& checkpoint = verified.checkpoint();
        // The checkpoint kept is the one verification produced, with its version and revoked
        // devices, not the empty one that verifyApprovedRegistry starts from.
        auto trusting = trustApprovedDevice(
            *accountID, *pending, PinRecord{qint64(approval.identityEpoch), approval.rootPublicKey},
            CheckpointRecord{checkpoint.minimumRegistryVersion(),
                             sortedCanonical(checkpoint.knownRevokedDeviceIDs())});
        co_await std::move(trusting);
        stale.check();

        setPairingRequired(false);
        setPairingRequest(std::nullopt, std::nullopt);
        auto listing = loadPeers(*snapshot);
        co_await std::move(listing);
        stale.check();
        setPairing(false);
        co_return true;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // After a purge the error and the pairing-required flag belong to newer state and are left
        // alone. A cancellation asks for pairing again but shows no error.
        if (stale.isCurrent()) {
            setPairingRequired(true);
            if (!isCancellation(error)) {
                setError(describeError(error));
            }
        }
        if (alive.isCurrent()) {
            setPairing(false);
        }
    }
    co_return false;
}

// Fetches the account's registry and verifies it for a device that has no pin yet, taking the
// approval as the source of the root. It changes nothing in the store; the caller decides what to
// keep.
QCoro::Task<ChatE2EE::VerifiedRegistry>
ChatStore::verifyApprovedRegistry(QUuid accountID, ChatPairing::Approval approval, QUuid deviceID) {
    const Staleness stale = staleness();
    auto fetching = m_channel.fetchBundle(accountID);
    const ChatRecords::BundleResponse answer = co_await std::move(fetching);
    requireApprovedListing(answer, approval);
    stale.check();

    // The whole chain again, from the approval's root alone.
    const QByteArray root = ChatE2EE::decodeBase64URL(approval.rootPublicKey, 32);
    const ChatE2EE::RootPin pin(accountID, approval.identityEpoch, root);
    // Version 1 with no revoked devices, because this device has no earlier registry to compare
    // with. The lower bound on the version comes from the approval, in requireApprovedListing.
    const ChatE2EE::RegistryCheckpoint checkpoint(accountID, approval.identityEpoch, 1, {});
    QList<ChatE2EE::RegistryDevice> devices;
    for (const ChatRecords::PublicDeviceResponse& device : answer.devices) {
        devices.append(ChatTrust::registryDevice(device, accountID, approval.identityEpoch));
    }
    ChatE2EE::VerifiedRegistry verified =
        ChatE2EE::verifyRegistry(pin, root, std::uint64_t(answer.registryVersion), checkpoint, devices);
    (void)verified.device(deviceID);
    co_return verified;
}

QCoro::Task<void> ChatStore::trustApprovedDevice(QUuid accountID, ChatE2EE::LocalDevice device, PinRecord pin,
                                                 CheckpointRecord checkpoint) {
    m_trust.pin(ChatE2EE::canonicalUUID(accountID), std::move(pin), std::move(checkpoint));
    setLocalDevice(device);
    // The pin is stored before the device that relies on it; once it is, the device items are
    // finished whatever happened meanwhile, so the keychain never holds half a pairing.
    const ChatKeychain keychain = m_keychain;
    auto storing = persist();
    co_await std::move(storing);
    // The device is saved before its pending copy is deleted, so an interruption between the two
    // leaves the key stored twice rather than lost. If persist() throws, neither line runs and the
    // pending device remains for another attempt.
    keychain.saveDevice(device, accountID);
    keychain.deletePendingDevice(accountID);
}

// Drops the pending key so that the next automaticPairingRequest creates a new one; approvals of
// the old key then no longer match. It refuses while a pairing runs, which would still be relying
// on that key.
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
    // Judged by the owner alone: the flags and errors set here are ended however the work ended.
    const async::Staleness alive(this, {});
    try {
        if (!m_trust.localDevice()) {
            throw LiveError(QStringLiteral("Доверенное E2EE-устройство не готово."));
        }
        // A copy, since the store's device may be dropped while the registry is awaited.
        const ChatE2EE::LocalDevice local = *m_trust.localDevice();
        const ChatPairing::Request request = ChatPairing::decodeRequest(requestCode);
        const ChatE2EE::DeviceBundle requested = requestedBundle(request, local);

        auto verifying = verifiedRegistry(local.userID(), true);
        ChatE2EE::VerifiedRegistry own = co_await std::move(verifying);
        stale.check();
        // Read before `own` is moved into the authorization below. A device already in the
        // registry, as when the same request is authorised twice, takes the approval path instead
        // of being registered again.
        const bool registered = ChatDeviceAuthorizer::listsDevice(own, requested.deviceID());
        ChatDeviceAuthorizer::Authorization authorization{local, request, requested,
                                                          local.authorizing(requested), std::move(own)};

        auto approving = registered ? m_authorizer.approveRegistered(std::move(authorization))
                                    : m_authorizer.registerAuthorized(std::move(authorization));
        const QString code = co_await std::move(approving);
        stale.check();
        setPairing(false);
        co_return code;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Cancelled or purged work ends quietly: the caller gets no code and no error text is set.
        if (stale.isCurrent() && !isCancellation(error)) {
            setError(describeError(error));
        }
        if (alive.isCurrent()) {
            setPairing(false);
        }
    }
    co_return std::nullopt;
}
