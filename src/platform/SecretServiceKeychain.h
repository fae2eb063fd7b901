#pragma once

#include "platform/Keychain.h"

// The keychain over the desktop's Secret Service (libsecret, D-Bus). There is deliberately no
// fallback: without a Secret Service every call answers Failed and nothing is written elsewhere.
// Calls block the calling thread until the service answers (or the user answers its unlock prompt).
class SecretServiceKeychain final : public Keychain {
public:
    [[nodiscard]] Found find(const QString& service, const QString& account,
                             Interaction interaction) override;
    [[nodiscard]] Status update(const QString& service, const QString& account,
                                const QByteArray& data) override;
    [[nodiscard]] Status add(const QString& service, const QString& account, const QByteArray& data) override;
    [[nodiscard]] Status remove(const QString& service, const QString& account) override;

    // Whether a Secret Service answers on the session bus.
    [[nodiscard]] static bool isAvailable();
    // The item schema's name, stored with every item and matched on every search.
    [[nodiscard]] static const char* schemaName();
};
