#pragma once

#include "platform/Keychain.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace testing_support {

// Items in memory, keyed like the system keychain's; each operation can be forced to answer a
// status of the test's choosing instead. The operations may come from a pool thread (the chat
// store's trust writes); a test reads the members directly once no write is in flight, or through
// callsSnapshot() while one may be.
class InMemoryKeychain final : public Keychain {
public:
    using Key = QPair<QString, QString>;

    [[nodiscard]] Found find(const QString& service, const QString& account,
                             Interaction interaction) override {
        const std::lock_guard lock(m_mutex);
        calls.append(QStringLiteral("find ") + service + u' ' + account);
        interactions.append(interaction);
        if (forcedFind) {
            return *forcedFind;
        }
        const auto item = items.constFind({service, account});
        if (item == items.cend()) {
            return {Status::ItemNotFound, std::nullopt};
        }
        return {Status::Success, *item};
    }

    [[nodiscard]] Status update(const QString& service, const QString& account,
                                const QByteArray& data) override {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [this] { return !m_holding; });
        calls.append(QStringLiteral("update ") + service + u' ' + account);
        if (forcedUpdate) {
            return *forcedUpdate;
        }
        if (!items.contains({service, account})) {
            return Status::ItemNotFound;
        }
        items[{service, account}] = data;
        return Status::Success;
    }

    [[nodiscard]] Status add(const QString& service, const QString& account,
                             const QByteArray& data) override {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [this] { return !m_holding; });
        calls.append(QStringLiteral("add ") + service + u' ' + account);
        if (forcedAdd) {
            return *forcedAdd;
        }
        items.insert({service, account}, data);
        return Status::Success;
    }

    [[nodiscard]] Status remove(const QString& service, const QString& account) override {
        const std::lock_guard lock(m_mutex);
        calls.append(QStringLiteral("remove ") + service + u' ' + account);
        if (forcedRemove) {
            return *forcedRemove;
        }
        return items.remove({service, account}) > 0 ? Status::Success : Status::ItemNotFound;
    }

    // While held, writes wait on their own thread until released; a test releases them before it
    // waits for a write on the main thread.
    void holdWrites() {
        const std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    void releaseWrites() {
        {
            const std::lock_guard lock(m_mutex);
            m_holding = false;
        }
        m_released.notify_all();
    }

    [[nodiscard]] QStringList callsSnapshot() const {
        const std::lock_guard lock(m_mutex);
        return calls;
    }

    QMap<Key, QByteArray> items;
    QStringList calls;
    QList<Interaction> interactions;
    std::optional<Found> forcedFind;
    std::optional<Status> forcedUpdate;
    std::optional<Status> forcedAdd;
    std::optional<Status> forcedRemove;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;
};

} // namespace testing_support
