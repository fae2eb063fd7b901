/*
 * Keeps one account's chat trust state in memory and judges fetched device registries against it.
 * load() fills the state from the keychain, and verify() compares an answer's root with the stored
 * pin, converts the devices, hands them to verifyRegistry() and records the resulting pin and
 * checkpoint. Both verify() and pin() change memory only; the caller then saves through persist()
 * or persistNow(). Saving needs a loaded account, because saveTarget() names the keychain item
 * from it, and a writer bound to that account does the storing.
 */
#include "chat/store/ChatTrust.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/store/ChatStateWriter.h"
#include "core/Errors.h"
#include "core/PlatformWording.h"
#include "core/Uuid.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

using namespace Qt::StringLiterals;

QString changedRootWarning(bool isOwn) {
    return u"Корневой ключ "_s + (isOwn ? u"вашей личности"_s : u"собеседника"_s) +
           u" изменился. Чаты заблокированы до ручной проверки safety number."_s;
}

// Values the unsigned protocol fields cannot hold make the answer malformed as a whole.
[[noreturn]] void malformed(QLatin1StringView key) {
    throw DecodingError(DecodingError::Kind::Corrupted, u"$.devices."_s + key);
}

// Narrows a signed 64-bit field to 32 bits without letting it wrap: 4294967295 passes, while -1
// and 4294967296 throw through malformed(), which names the field.
std::uint32_t unsigned32(qint64 value, QLatin1StringView key) {
    if (value < 0 || value > qint64(std::numeric_limits<std::uint32_t>::max())) {
        malformed(key);
    }
    return std::uint32_t(value);
}

// Only the sign needs a test, since every non-negative qint64 fits into 64 unsigned bits.
std::uint64_t unsigned64(qint64 value, QLatin1StringView key) {
    if (value < 0) {
        malformed(key);
    }
    return std::uint64_t(value);
}

} // namespace

ChatTrust::ChatTrust(ChatKeychain keychain)
    : m_keychain(std::move(keychain)) {}

// The writes accepted go out before the state does: a trust made next for the same account reads
// them back.
ChatTrust::~ChatTrust() {
    flush();
}

void ChatTrust::load(const QUuid& accountID) {
    // What was handed to the writer is stored first, so the read below sees it.
    flush();
    // Both reads first: a failure of either leaves everything as it was.
    std::optional<PersistedState> state = m_keychain.readState(accountID);
    std::optional<ChatE2EE::LocalDevice> device = m_keychain.readDevice(accountID);
    // Without a stored item the state becomes empty instead of staying as it was, so pins of the
    // account loaded before never carry over to this one.
    m_persisted = state ? std::move(*state) : PersistedState();
    m_loadedAccountID = accountID;
    m_localDevice = std::move(device);
}

void ChatTrust::setLocalDevice(std::optional<ChatE2EE::LocalDevice> device) {
    m_localDevice = std::move(device);
}

// The writer and its account are left alone, so writes already accepted still go out. Until the
// next load() saveTarget() throws, which keeps the emptied state from being saved over the stored
// one.
void ChatTrust::clear() {
    m_localDevice.reset();
    m_loadedAccountID.reset();
    m_persisted = PersistedState();
}

QUuid ChatTrust::saveTarget() const {
    // A missing device is accepted, as an account may be loaded before it has one. A device that
    // is present must belong to the loaded account, or one user's trust would be stored under
    // another's name.
    if (!m_loadedAccountID || (m_localDevice && m_localDevice->userID() != *m_loadedAccountID)) {
        throw LiveError(QStringLiteral("Не удалось сохранить состояние доверия E2EE."));
    }
    return *m_loadedAccountID;
}

// Creates the writer on first use and keeps it while the account stays the same, so that
// successive saves queue up in one place.
ChatStateWriter& ChatTrust::writer(const QUuid& accountID) {
    if (!m_writer || m_writerAccount != accountID) {
        // The previous account's writes go out first: one item is never written by two writers.
        flush();
        // The callback owns copies of the keychain and the account id. It runs away from the main
        // thread, so it must not reach into this object's fields or the caller's reference.
        m_writer =
            std::make_unique<ChatStateWriter>([keychain = m_keychain, accountID](const QByteArray& encoded) {
                keychain.save(encoded, accountID, ChatKeychain::kTrust);
            });
        m_writerAccount = accountID;
    }
    return *m_writer;
}

// The whole state is rewritten on every change; callers that fire often throttle themselves.
QCoro::Task<void> ChatTrust::persist() {
    // A plain function that passes on the writer's task, not a coroutine: saveTarget() therefore
    // throws at the call itself, before there is a task to await.
    return writer(saveTarget()).write(m_persisted);
}

void ChatTrust::persistNow() {
    writer(saveTarget()).writeNow(m_persisted);
}

void ChatTrust::flush() {
    // There is no writer until the first save, and then there is nothing to wait for.
    if (m_writer) {
        m_writer->flush();
    }
}

bool ChatTrust::isWriting() const {
    return m_writer && m_writer->isBusy();
}

// Replaces whatever was recorded for the key, in memory only; the caller saves. The key must have
// the canonicalUUID() form, because verify() looks records up under that form and would miss any
// other spelling.
void ChatTrust::pin(const QString& userKey, PinRecord pin, CheckpointRecord checkpoint) {
    m_persisted.pins.insert(userKey, std::move(pin));
    m_persisted.checkpoints.insert(userKey, std::move(checkpoint));
}

// Turns one device record of the answer into typed values, throwing at the first one that cannot
// be converted. User and epoch come from the caller, not from the record, so all devices of one
// answer are built for the same user and epoch.
ChatE2EE::RegistryDevice ChatTrust::registryDevice(const ChatRecords::PublicDeviceResponse& device,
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
    // A revoked device has to name its signer, the registry version and the signature. If one is
    // absent the whole answer fails, rather than the device passing as revoked without proof or as
    // still valid.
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

// The stored state changes only in the last steps, so a throw anywhere before them leaves pins and
// checkpoints as they were; only the notes may already be filled.
ChatTrust::Verified ChatTrust::verify(const ChatRecords::BundleResponse& answer, bool isOwn, Notes& notes) {
    const std::optional<QUuid> parsedUser = parseUuid(answer.userID, UuidCase::AnyCase);
    // Tested before the casts to unsigned below: an epoch of -1 would otherwise turn into
    // 18446744073709551615.
    if (!parsedUser || answer.identityEpoch < 1 || answer.registryVersion < 1) {
        throw ChatE2EE::Failure::invalidDeviceChain();
    }
    const QUuid userID = *parsedUser;
    // The id is parsed in any letter case and written back in one form, so the same user always
    // meets the same pin and checkpoint.
    const QString key = ChatE2EE::canonicalUUID(userID);
    const auto epoch = std::uint64_t(answer.identityEpoch);
    const QByteArray root = ChatE2EE::decodeBase64URL(answer.rootPublicKey, 32);

    // A peer without a pin passes both checks that follow, and its root becomes the pin at the end
    // if the registry verifies. From then on another root is refused.
    const auto storedPin = m_persisted.pins.constFind(key);
    if (isOwn && storedPin == m_persisted.pins.cend()) {
        // Without a pin the own root is trusted only when
        // this computer made it.
        const bool madeHere = m_localDevice && m_localDevice->userID() == userID &&
                              m_localDevice->identityEpoch() == epoch &&
                              m_localDevice->publicBundle().identityPublicKey() == root;
        if (!madeHere) {
            notes.rootWarning = PlatformWording::text(PlatformWording::Phrase::ChatForeignOwnRoot);
            throw ChatE2EE::Failure::untrustedRoot();
        }
    }
    if (storedPin != m_persisted.pins.cend()) {
        // Epoch and key must both match: with a pin at epoch 1, an answer at epoch 2 is refused
        // even when it carries the same key. The keys are compared as decoded bytes, not as text.
        const bool samePin = storedPin->epoch == answer.identityEpoch &&
                             ChatE2EE::decodeBase64URL(storedPin->rootPublicKey, 32) == root;
        if (!samePin) {
            notes.rootWarning = changedRootWarning(isOwn);
            throw ChatE2EE::Failure::untrustedRoot();
        }
    }

    const ChatE2EE::RootPin pin(userID, epoch, root);
    // Shown before the chain is checked, so a user whose
    // chain fails still shows the number of the root it
    // presented.
    notes.safetyNumber.emplace(userID, pin.safetyNumber());

    // Without a checkpoint the lowest version the check above lets through applies. With one, its
    // version and its revoked devices go into the verification, so what was learned earlier counts
    // against the new answer.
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
    // The returned device is dropped, so the lookup matters only if it throws. It stands before
    // the inserts so that such a throw records nothing.
    if (isOwn && m_localDevice) {
        static_cast<void>(registry.device(m_localDevice->deviceID()));
    }

    QStringList revoked;
    for (const QUuid& id : registry.checkpoint().knownRevokedDeviceIDs()) {
        revoked.append(ChatE2EE::canonicalUUID(id));
    }
    // Sorted so that the same set of ids always gives the same list; otherwise a mere change of
    // order would look like a moved checkpoint below and cause a save.
    std::sort(revoked.begin(), revoked.end());
    const PinRecord newPin{answer.identityEpoch, answer.rootPublicKey};
    CheckpointRecord newCheckpoint{registry.checkpoint().minimumRegistryVersion(), std::move(revoked)};
    // A registry that moved nothing leaves the stored
    // record as it is: rewriting the whole trust state for
    // every send and page load would cost more the longer
    // the history grows.
    if (m_persisted.pins.value(key) == newPin && m_persisted.checkpoints.value(key) == newCheckpoint) {
        return {std::move(registry), false};
    }
    // Pin and checkpoint are replaced together, in memory. The true returned with them tells the
    // caller to save; without that the advance is lost when this object goes.
    m_persisted.pins.insert(key, newPin);
    m_persisted.checkpoints.insert(key, std::move(newCheckpoint));
    return {std::move(registry), true};
}
