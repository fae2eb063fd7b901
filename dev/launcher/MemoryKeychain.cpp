/*
 * Keeps secrets in one in-memory hash keyed by the pair of service and account, so each pair holds
 * at most one secret. A missing item is reported as a status.
 */
#include "dev/launcher/MemoryKeychain.h"

namespace devlauncher {

Keychain::Found MemoryKeychain::find(const QString& service, const QString& account, Interaction) {
    const auto item = m_items.constFind({service, account});
    if (item == m_items.cend()) {
        return {Status::ItemNotFound, std::nullopt};
    }
    return {Status::Success, *item};
}

Keychain::Status MemoryKeychain::update(const QString& service, const QString& account,
                                        const QByteArray& data) {
    // Overwrites only what is already there; unlike add(), it leaves an absent pair absent.
    const auto item = m_items.find({service, account});
    if (item == m_items.end()) {
        return Status::ItemNotFound;
    }
    *item = data;
    return Status::Success;
}

Keychain::Status MemoryKeychain::add(const QString& service, const QString& account, const QByteArray& data) {
    // As the desktop's Secret Service does: storing an existing item replaces its secret.
    m_items.insert({service, account}, data);
    return Status::Success;
}

Keychain::Status MemoryKeychain::remove(const QString& service, const QString& account) {
    // QHash::remove() tells whether an entry was erased, so a second removal of the same pair
    // gives ItemNotFound.
    return m_items.remove({service, account}) > 0 ? Status::Success : Status::ItemNotFound;
}

} // namespace devlauncher
