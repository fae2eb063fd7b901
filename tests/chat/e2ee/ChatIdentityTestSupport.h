/*
 * Supplies repeatable devices plus ways to catch a failure, alter a bundle or fix the random
 * source. device() joins deviceId() with two seed() calls, so equal arguments give equal key
 * material on each run. changed() takes a bundle apart through BundleFields, lets a callback edit
 * the copy and builds a new bundle; nothing is signed again, so signatures stay as they were
 * unless the callback replaces them.
 */
#pragma once

#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"

#include <QByteArray>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

// Deterministic devices and small helpers shared by the identity, registry and pairing tests.
namespace ChatIdentityTest {

inline const QUuid kUser = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
inline const QUuid kOtherUser = QUuid::fromString(QStringLiteral("99999999-2222-4333-8444-555555555555"));
inline constexpr std::uint64_t kEpoch = 7;

// Device n has id 0000000n-..., and seeds derived from n, so its signatures never change.
inline QUuid deviceId(int n) {
    // The first group is n in hex and the last digit is n modulo 10, so n = 11 gives
    // 0000000b-0000-4000-8000-000000000001.
    return QUuid::fromString(
        QStringLiteral("%1-0000-4000-8000-00000000000%2").arg(n, 8, 16, QLatin1Char('0')).arg(n % 10));
}

inline ChatCrypto::SecretBytes seed(int n, char salt) {
    QByteArray bytes(32, '\0');
    for (int i = 0; i < 32; ++i) {
        // The sum is cut to one byte. For n = 2 and salt 'i' (105) the bytes start 179, 182, 185.
        // The salt keeps the two seeds of one device apart.
        bytes[i] = static_cast<char>(n * 37 + i * 3 + salt);
    }
    return ChatCrypto::SecretBytes(std::move(bytes));
}

inline ChatE2EE::LocalDevice device(int n, const QUuid& user = kUser, std::uint64_t epoch = kEpoch) {
    return ChatE2EE::LocalDevice::create(user, epoch, deviceId(n), 1, seed(n, 'i'), seed(n, 'p'));
}

template <class Call>
std::optional<ChatE2EE::Failure> failureOf(Call&& call) {
    try {
        // An exception of another type is not caught here and fails the calling test; an empty
        // result means the call threw nothing.
        std::invoke(std::forward<Call>(call));
    } catch (const ChatE2EE::Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

// Every field of a bundle, so a test can change one and build the bundle again.
struct BundleFields {
    QUuid userID;
    std::uint64_t identityEpoch;
    QUuid deviceID;
    std::uint32_t protocolVersion;
    QByteArray identityPublicKey;
    std::uint32_t signedPrekeyID;
    QByteArray signedPrekey;
    QByteArray signedPrekeySignature;
    QByteArray bundleSignature;
    std::optional<QUuid> parentDeviceID;
    std::optional<QByteArray> authorizationSignature;

    explicit BundleFields(const ChatE2EE::DeviceBundle& b)
        : userID(b.userID())
        , identityEpoch(b.identityEpoch())
        , deviceID(b.deviceID())
        , protocolVersion(b.protocolVersion())
        , identityPublicKey(b.identityPublicKey())
        , signedPrekeyID(b.signedPrekeyID())
        , signedPrekey(b.signedPrekey())
        , signedPrekeySignature(b.signedPrekeySignature())
        , bundleSignature(b.bundleSignature())
        , parentDeviceID(b.parentDeviceID())
        , authorizationSignature(b.authorizationSignature()) {}

    [[nodiscard]] ChatE2EE::DeviceBundle build() const {
        return ChatE2EE::DeviceBundle(userID, identityEpoch, deviceID, protocolVersion, identityPublicKey,
                                      signedPrekeyID, signedPrekey, signedPrekeySignature, bundleSignature,
                                      parentDeviceID, authorizationSignature);
    }
};

inline ChatE2EE::DeviceBundle changed(const ChatE2EE::DeviceBundle& bundle,
                                      const std::function<void(BundleFields&)>& change) {
    BundleFields fields(bundle);
    change(fields);
    return fields.build();
}

// Pins the random source for one scope and puts the previous one back.
class ScopedRandomSource final {
public:
    // One call installs the new source and hands back the old one. Nested scopes must end in
    // reverse order, as locals do, for the first source to return.
    explicit ScopedRandomSource(ChatCrypto::RandomSource source)
        : m_previous(ChatCrypto::setRandomSource(std::move(source))) {}
    ~ScopedRandomSource() { ChatCrypto::setRandomSource(std::move(m_previous)); }
    // A copy would put the previous source back a second time, so copying is ruled out.
    ScopedRandomSource(const ScopedRandomSource&) = delete;
    ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

private:
    ChatCrypto::RandomSource m_previous;
};

} // namespace ChatIdentityTest
