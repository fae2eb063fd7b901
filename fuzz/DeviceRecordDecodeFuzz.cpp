/*
 * Hands arbitrary bytes to the keychain item readers and checks that a device they accept survives
 * a round trip. BytesKeychain answers each lookup with one shared buffer, so the two pairing reads
 * and the device read all see the same input. When a device comes out, it is encoded back into
 * that buffer, read again and compared by public bundle and both private keys.
 */
#include "chat/store/ChatKeychain.h"
#include "platform/Keychain.h"

#include <QByteArray>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace {

// Every item holds the fuzzer's bytes.
class BytesKeychain final : public Keychain {
public:
    QByteArray bytes;

    // The item name is ignored and writes report failure, so the buffer changes when the fuzz
    // entry point assigns it and at no other time.
    Found find(const QString&, const QString&, Interaction) override { return {Status::Success, bytes}; }
    Status update(const QString&, const QString&, const QByteArray&) override { return Status::Failed; }
    Status add(const QString&, const QString&, const QByteArray&) override { return Status::Failed; }
    Status remove(const QString&, const QString&) override { return Status::Failed; }
};

const QUuid kAccount(QStringLiteral("11111111-2222-4333-8444-555555555555"));

} // namespace

// Outside bytes as the keychain items "device" and "pairing-device".
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto keychain = std::make_shared<BytesKeychain>();
    static const ChatKeychain items(keychain);
    keychain->bytes = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::optional<ChatE2EE::LocalDevice> device;
    try {
        (void)items.pendingPairingRequest(kAccount);
        (void)items.pendingPairingRoot(kAccount);
        device = items.readDevice(kAccount);
    } catch (const std::exception&) {
        return 0;
    }
    if (!device) {
        return 0;
    }
    // A device that was read, stored again, reads back as the same identity.
    try {
        keychain->bytes = ChatKeychain::encodeDevice(*device);
        const std::optional<ChatE2EE::LocalDevice> again = items.readDevice(kAccount);
        if (!again || !(again->publicBundle() == device->publicBundle()) ||
            again->identityPrivateKey() != device->identityPrivateKey() ||
            again->signedPrekeyPrivateKey() != device->signedPrekeyPrivateKey()) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
        // The bytes now come from encodeDevice, so a throw is a failure here, while in the first
        // block it is an ordinary rejection.
        __builtin_trap();
    }
    return 0;
}
