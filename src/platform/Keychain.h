#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Generic-password items of the system keychain, one per (service, account) pair. Every call is
// synchronous and answers with a status rather than throwing, so that each caller decides which
// statuses are failures for its own items.
class Keychain {
public:
    enum class Status {
        Success,
        ItemNotFound,
        // The item is locked and the caller did not allow the keychain to ask the user.
        InteractionNotAllowed,
        // The keychain asked the user to unlock the item and it stayed locked.
        AuthenticationFailed,
        Failed,
    };

    enum class Interaction { Allowed, NotAllowed };

    struct Found {
        Status status = Status::Failed;
        // Set only with Success, and even then absent when the keychain returned no secret.
        std::optional<QByteArray> data;
    };

    virtual ~Keychain() = default;

    // With Interaction::NotAllowed a locked item answers InteractionNotAllowed and nothing is shown.
    [[nodiscard]] virtual Found find(const QString& service, const QString& account,
                                     Interaction interaction) = 0;
    // Replaces the data of the existing item; ItemNotFound when there is none (nothing is created).
    [[nodiscard]] virtual Status update(const QString& service, const QString& account,
                                        const QByteArray& data) = 0;
    // Creates the item.
    [[nodiscard]] virtual Status add(const QString& service, const QString& account,
                                     const QByteArray& data) = 0;
    // ItemNotFound when there was nothing to delete.
    [[nodiscard]] virtual Status remove(const QString& service, const QString& account) = 0;
};
