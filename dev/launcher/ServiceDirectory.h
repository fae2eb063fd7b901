#pragma once

#include "dev/launcher/ActionWording.h"

#include <QList>
#include <QString>

#include <optional>

namespace devservice {
class DevelopmentAccountService;
}

namespace devlauncher {

// What the launcher's pages and menu read of the development service: its accounts and the names
// behind the ids an action carries.
class ServiceDirectory final {
public:
    struct Person {
        QString id;
        QString nickname;
        QString shortID;
        QString contactUUID;
        // "nickname · #short id"
        [[nodiscard]] QString label() const;
    };

    explicit ServiceDirectory(const devservice::DevelopmentAccountService& accounts);

    // Every account of the service, in the order they were made.
    [[nodiscard]] QList<Person> accounts() const;
    [[nodiscard]] std::optional<Person> person(const QString& accountID) const;
    [[nodiscard]] std::optional<QString> personName(const QString& accountID) const;
    // The wording of actions signed by `accountID`.
    [[nodiscard]] ActionWording wording(const QString& accountID) const;

private:
    const devservice::DevelopmentAccountService& m_accounts;
};

} // namespace devlauncher
