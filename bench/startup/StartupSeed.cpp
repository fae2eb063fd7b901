// Writes an account-tab catalogue of N tabs into the program's settings, as the program itself
// stores it, so the benchmark starts the program with N restored tabs. With --signed-in, each tab
// also gets a session token in the Secret Service of the session bus (a made-up one: the program
// restores the tab as signed in and its requests to the service fail). Refuses to run unless
// XDG_CONFIG_HOME is set: it must never write into the user's own settings or keyring.
#include "live/SessionKeychain.h"
#include "live/SessionStorageIdentity.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/SettingsUserDefaults.h"
#include "shell/AccountTabCatalog.h"

#include <QCoreApplication>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool signedIn = arguments.removeAll(QStringLiteral("--signed-in")) > 0;
    bool valid = arguments.size() == 2;
    const int tabs = valid ? arguments.at(1).toInt(&valid) : 0;
    if (!valid || tabs < 1 || tabs > AccountTabCatalog::maximumTabs) {
        std::fputs("usage: velarin_bench_startup_seed [--signed-in] <tabs 1..8>\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
        std::fputs("XDG_CONFIG_HOME must name a private folder\n", stderr);
        return 2;
    }
    std::vector<AccountTabCatalog::Record> records;
    for (int i = 0; i < tabs; ++i) {
        records.emplace_back(QUuid::createUuid(), false);
    }
    if (signedIn) {
        if (!SecretServiceKeychain::isAvailable()) {
            std::fputs("no Secret Service on the session bus\n", stderr);
            return 1;
        }
        const auto keychain = std::make_shared<SecretServiceKeychain>();
        for (const AccountTabCatalog::Record& record : records) {
            SessionKeychain(SessionStorageIdentity(record.storageID()), keychain)
                .save(QStringLiteral("bench-%1").arg(record.id.toString(QUuid::WithoutBraces)));
        }
    }
    SettingsUserDefaults defaults(QStringLiteral("Velarin"), QStringLiteral("Velarin"));
    defaults.setData(AccountTabCatalog::defaultsKey(),
                     AccountTabCatalog(1, records, records.front().id).encode());
    return 0;
}
