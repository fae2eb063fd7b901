#pragma once

// Fixed chat identities for the benchmarks: the same devices, keys and users on every run.

#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatDeviceIdentity.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>

namespace BenchIdentities {

inline const QUuid kAliceUser(QStringLiteral("11111111-2222-4333-8444-555555555555"));
inline const QUuid kBobUser(QStringLiteral("99999999-2222-4333-8444-555555555555"));
inline constexpr std::uint64_t kEpoch = 7;

inline QUuid deviceID(int n) {
    return QUuid::fromString(
        QStringLiteral("%1-0000-4000-8000-000000000000").arg(n, 8, 16, QLatin1Char('0')));
}

inline ChatCrypto::SecretBytes seed(int n, char salt) {
    QByteArray bytes(32, '\0');
    for (int i = 0; i < 32; ++i) {
        bytes[i] = static_cast<char>(n * 37 + i * 3 + salt);
    }
    return ChatCrypto::SecretBytes(std::move(bytes));
}

// Device n of `user`, its keys drawn from n.
inline ChatE2EE::LocalDevice device(int n, const QUuid& user) {
    return ChatE2EE::LocalDevice::create(user, kEpoch, deviceID(n), 1, seed(n, 'i'), seed(n, 'p'));
}

} // namespace BenchIdentities
