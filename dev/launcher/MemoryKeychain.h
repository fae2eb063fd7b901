#pragma once

#include "platform/Keychain.h"

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QString>

namespace devlauncher {

// Keychain items held in this process only. The development launcher keeps its session tokens and
// chat records here rather than in the user's keyring or in a file: they end with the process, so a
// restart signs in again while the service state and the settings stay.
class MemoryKeychain final : public Keychain {
public:
    [[nodiscard]] Found find(const QString& service, const QString& account,
                             Interaction interaction) override;
    [[nodiscard]] Status update(const QString& service, const QString& account,
                                const QByteArray& data) override;
    [[nodiscard]] Status add(const QString& service, const QString& account, const QByteArray& data) override;
    [[nodiscard]] Status remove(const QString& service, const QString& account) override;

    [[nodiscard]] qsizetype size() const { return m_items.size(); }

private:
    QHash<QPair<QString, QString>, QByteArray> m_items;
};

} // namespace devlauncher
