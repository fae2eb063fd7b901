/*
 * Turns the development service's accounts and requests into names for people to read. Nothing is
 * cached: each query asks m_accounts again, and what it returns is a Person or a string of its
 * own. wording() passes the lookups on as callbacks that hold this directory's pointer, so the
 * directory must outlive the wording.
 */
#include "dev/launcher/ServiceDirectory.h"

#include "dev/service/DevelopmentAccountService.h"

namespace devlauncher {

namespace {

ServiceDirectory::Person personOf(const devservice::DevelopmentAccountService::Account& account) {
    // Filled by position, so the order here must follow the order of Person's fields.
    return {account.id, account.nickname, account.shortID, account.contactUUID};
}

} // namespace

QString ServiceDirectory::Person::label() const {
    // Nickname "Anna" with short ID "1042" gives "Anna · #1042".
    return nickname + QStringLiteral(" · #") + shortID;
}

ServiceDirectory::ServiceDirectory(const devservice::DevelopmentAccountService& accounts)
    : m_accounts(accounts) {}

QList<ServiceDirectory::Person> ServiceDirectory::accounts() const {
    QList<Person> people;
    for (const auto& account : m_accounts.accounts()) {
        people.append(personOf(account));
    }
    return people;
}

std::optional<ServiceDirectory::Person> ServiceDirectory::person(const QString& accountID) const {
    if (const auto* account = m_accounts.account(accountID)) {
        return personOf(*account);
    }
    return std::nullopt;
}

std::optional<QString> ServiceDirectory::personName(const QString& accountID) const {
    if (const auto found = person(accountID)) {
        return found->label();
    }
    return std::nullopt;
}

// The argument is not used: the wording is the same whichever account asks.
ActionWording ServiceDirectory::wording(const QString&) const {
    ActionWording::Names names;
    names.person = [this](const QString& id) { return personName(id); };
    names.personByContactUUID = [this](const QString& uuid) -> std::optional<QString> {
        for (const Person& candidate : accounts()) {
            // The same UUID may be written in upper or lower case, so case is ignored; without a
            // match the name stays empty.
            if (candidate.contactUUID.compare(uuid, Qt::CaseInsensitive) == 0) {
                return candidate.label();
            }
        }
        return std::nullopt;
    };
    names.request = [this](const QString& id) -> std::optional<QString> {
        for (const auto& request : m_accounts.requests()) {
            if (request.id.compare(id, Qt::CaseInsensitive) == 0) {
                return QStringLiteral("«%1»").arg(request.title);
            }
        }
        return std::nullopt;
    };
    return ActionWording(std::move(names));
}

} // namespace devlauncher
