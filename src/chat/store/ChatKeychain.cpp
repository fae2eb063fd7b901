/*
 * Stores and loads an account's chat identity, pending identity and trust state as keychain items.
 * Everything passes through read() and save(), which turn keychain statuses into a value, an
 * absence or a LiveError. Devices travel as JSON: encodeDevice() writes the record, decodeRecord()
 * takes it apart, and the callers then check whose record it is before using it. The pending item
 * carries the pairing fields beside the keys, so the device and its pairing texts are written and
 * deleted together.
 */
#include "chat/store/ChatKeychain.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"
#include "core/PlatformWording.h"
#include "core/Uuid.h"
#include "platform/Keychain.h"

#include <limits>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

const QString kReadFailed = QStringLiteral("Не удалось прочитать E2EE-ключ из Связки ключей.");
const QString kDeviceCorrupt = QStringLiteral("Локальная запись E2EE-устройства повреждена.");
const QString kPendingCorrupt = QStringLiteral("Временная запись E2EE-устройства повреждена.");

// The stored form of a device, as read: the texts are checked by the caller.
struct DeviceRecord {
    // Both pairing fields are absent from records written by saveDevice(), so a missing one is not
    // an error.
    std::optional<QString> pairingRootPublicKey;
    std::optional<QString> pairingRequestCode;
    QString userID;
    std::uint64_t epoch = 0;
    QString deviceID;
    std::uint32_t prekeyID = 0;
    QString identityPrivateKey;
    QString prekeyPrivateKey;
};

DeviceRecord decodeRecord(const QByteArray& data) {
    const ChatE2EE::JsonValue root = ChatE2EE::parseStrictJson(data);
    const ChatE2EE::JsonObjectReader reader(root);
    DeviceRecord record;
    record.pairingRootPublicKey = reader.optionalString("pairingRootPublicKey"_L1);
    record.pairingRequestCode = reader.optionalString("pairingRequestCode"_L1);
    record.userID = reader.string("userID"_L1);
    record.epoch = reader.unsignedInteger("epoch"_L1, std::numeric_limits<std::uint64_t>::max());
    record.deviceID = reader.string("deviceID"_L1);
    // The reader is given the 32-bit maximum as its limit, so the cast cannot cut a larger stored
    // number down to a different, valid-looking prekey id.
    record.prekeyID =
        std::uint32_t(reader.unsignedInteger("prekeyID"_L1, std::numeric_limits<std::uint32_t>::max()));
    record.identityPrivateKey = reader.string("identityPrivateKey"_L1);
    record.prekeyPrivateKey = reader.string("prekeyPrivateKey"_L1);
    return record;
}

} // namespace

ChatKeychain::ChatKeychain(std::shared_ptr<Keychain> keychain)
    : m_keychain(std::move(keychain)) {}

QString ChatKeychain::service(const QString& kind) {
    // This text is part of the stored items' key: after a change to it, existing items would be
    // looked up under another name and read as absent.
    return QStringLiteral("velarinwire.macos.chat.") + kind;
}

std::optional<QByteArray> ChatKeychain::read(const QUuid& accountID, const QString& kind) const {
    const Keychain::Found found =
        m_keychain->find(service(kind), ChatE2EE::canonicalUUID(accountID), Keychain::Interaction::Allowed);
    if (found.status == Keychain::Status::ItemNotFound) {
        return std::nullopt;
    }
    // An item that answers without data is unreadable, never "missing": treating it as missing would
    // let a fresh empty state or a new identity replace it.
    if (found.status != Keychain::Status::Success || !found.data) {
        throw LiveError(kReadFailed);
    }
    return *found.data;
}

void ChatKeychain::save(const QByteArray& data, const QUuid& accountID, const QString& kind) const {
    const QString account = ChatE2EE::canonicalUUID(accountID);
    // Update comes first so that an existing item is replaced in place, with no moment in which it
    // is deleted. On a first save update answers ItemNotFound and add decides the outcome; any
    // other failure skips add and reaches the check below unchanged.
    Keychain::Status status = m_keychain->update(service(kind), account, data);
    if (status == Keychain::Status::ItemNotFound) {
        status = m_keychain->add(service(kind), account, data);
    }
    if (status != Keychain::Status::Success) {
        throw LiveError(PlatformWording::text(PlatformWording::Phrase::ChatKeySaveFailed));
    }
}

std::optional<PersistedState> ChatKeychain::readState(const QUuid& accountID) const {
    const std::optional<QByteArray> data = read(accountID, kTrust);
    if (!data) {
        // Means only that no item exists; an item that is there but cannot be read has already
        // thrown in read().
        return std::nullopt;
    }
    return PersistedState::decode(*data);
}

void ChatKeychain::saveState(const PersistedState& state, const QUuid& accountID) const {
    // Encoding works with m_stateCache, which is mutable, so this const method still must not run
    // on two threads for one object.
    save(state.encoded(m_stateCache), accountID, kTrust);
}

QByteArray ChatKeychain::encodeDevice(const ChatE2EE::LocalDevice& device,
                                      const std::optional<QString>& rootPublicKey,
                                      const std::optional<QString>& requestCode) {
    using ChatE2EE::JsonValue;
    std::vector<ChatE2EE::JsonMember> members{
        {u"userID"_s, JsonValue::string(ChatE2EE::canonicalUUID(device.userID()))},
        {u"epoch"_s, JsonValue::integer(device.identityEpoch())},
        {u"deviceID"_s, JsonValue::string(ChatE2EE::canonicalUUID(device.deviceID()))},
        {u"prekeyID"_s, JsonValue::integer(device.signedPrekeyID())},
        {u"identityPrivateKey"_s,
         JsonValue::string(ChatE2EE::base64URLEncodedString(device.identityPrivateKey().view()))},
        {u"prekeyPrivateKey"_s,
         JsonValue::string(ChatE2EE::base64URLEncodedString(device.signedPrekeyPrivateKey().view()))},
    };
    // An absent pairing field is left out instead of being written as null, which matches the
    // optional reads in decodeRecord(). The returned bytes contain both private keys, merely
    // encoded, so they must be handled as a secret.
    if (rootPublicKey) {
        members.push_back({u"pairingRootPublicKey"_s, JsonValue::string(*rootPublicKey)});
    }
    if (requestCode) {
        members.push_back({u"pairingRequestCode"_s, JsonValue::string(*requestCode)});
    }
    return ChatE2EE::canonicalJsonBytes(JsonValue::object(std::move(members)));
}

void ChatKeychain::saveDevice(const ChatE2EE::LocalDevice& device, const QUuid& accountID) const {
    // Written without pairing fields. The pending item is not touched, so a caller that promotes a
    // pending device has to call deletePendingDevice() itself.
    save(encodeDevice(device), accountID, kDevice);
}

void ChatKeychain::savePendingDevice(const ChatE2EE::LocalDevice& device, const QUuid& accountID,
                                     const std::optional<QString>& rootPublicKey,
                                     const std::optional<QString>& requestCode) const {
    // The record is rebuilt whole on each save: passing nullopt for a field drops the value an
    // earlier save stored, so callers must pass again what they want to keep.
    save(encodeDevice(device, rootPublicKey, requestCode), accountID, kPairingDevice);
}

std::optional<ChatE2EE::LocalDevice> ChatKeychain::readDevice(const QUuid& accountID) const {
    return readDeviceItem(accountID, kDevice, kDeviceCorrupt);
}

std::optional<ChatE2EE::LocalDevice> ChatKeychain::readPendingDevice(const QUuid& accountID) const {
    return readDeviceItem(accountID, kPairingDevice, kPendingCorrupt);
}

std::optional<ChatE2EE::LocalDevice> ChatKeychain::readDeviceItem(const QUuid& accountID, const QString& kind,
                                                                  const QString& corruptText) const {
    const std::optional<QByteArray> data = read(accountID, kind);
    if (!data) {
        return std::nullopt;
    }
    const DeviceRecord record = decodeRecord(*data);
    const std::optional<QUuid> userID = parseUuid(record.userID, UuidCase::AnyCase);
    const std::optional<QUuid> deviceID = parseUuid(record.deviceID, UuidCase::AnyCase);
    // Ids are compared as values, so letter case does not matter here. The account check keeps a
    // record of another user from being loaded as this account's identity, and it runs before any
    // key is decoded. Only these id failures use corruptText; errors from the JSON or key decoding
    // reach the caller as they are.
    if (!userID || *userID != accountID || !deviceID) {
        throw LiveError(corruptText);
    }
    ChatCrypto::SecretBytes identityKey(
        ChatE2EE::decodeBase64URL(record.identityPrivateKey, ChatCrypto::kKeySize));
    ChatCrypto::SecretBytes prekeyKey(
        ChatE2EE::decodeBase64URL(record.prekeyPrivateKey, ChatCrypto::kKeySize));
    return ChatE2EE::LocalDevice::create(*userID, record.epoch, *deviceID, record.prekeyID,
                                         std::move(identityKey), std::move(prekeyKey));
}

std::optional<QString> ChatKeychain::pendingField(const QUuid& accountID, bool requestCode) const {
    const std::optional<QByteArray> data = read(accountID, kPairingDevice);
    if (!data) {
        return std::nullopt;
    }
    const DeviceRecord record = decodeRecord(*data);
    // Stricter than readDeviceItem(): the text itself must be canonical. A record whose user id
    // differs only in letter case loads as a device but fails here. encodeDevice() writes the
    // canonical form, and items built another way must do the same.
    if (record.userID != ChatE2EE::canonicalUUID(accountID)) {
        throw ChatE2EE::Failure::untrustedRoot();
    }
    // The result can be empty although the item exists, so nullopt does not prove that no device
    // is pending.
    return requestCode ? record.pairingRequestCode : record.pairingRootPublicKey;
}

std::optional<QString> ChatKeychain::pendingPairingRequest(const QUuid& accountID) const {
    return pendingField(accountID, true);
}

std::optional<QString> ChatKeychain::pendingPairingRoot(const QUuid& accountID) const {
    return pendingField(accountID, false);
}

void ChatKeychain::deletePendingDevice(const QUuid& accountID) const {
    // Only the pending item goes; the trusted device and the trust state stay.
    const Keychain::Status status =
        m_keychain->remove(service(kPairingDevice), ChatE2EE::canonicalUUID(accountID));
    if (status != Keychain::Status::Success && status != Keychain::Status::ItemNotFound) {
        throw LiveError(PlatformWording::text(PlatformWording::Phrase::ChatKeyDeleteFailed));
    }
}
