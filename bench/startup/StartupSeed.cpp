// Writes an account-tab catalogue of N tabs into the program's settings, as the program itself
// stores it, so the benchmark starts the program with N restored tabs. Refuses to run unless
// XDG_CONFIG_HOME is set: it must never write into the user's own settings.
#include "platform/SettingsUserDefaults.h"
#include "shell/AccountTabCatalog.h"

#include <QCoreApplication>
#include <QUuid>

#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool valid = arguments.size() == 2;
    const int tabs = valid ? arguments.at(1).toInt(&valid) : 0;
    if (!valid || tabs < 1 || tabs > AccountTabCatalog::maximumTabs) {
        std::fputs("usage: velarin_bench_startup_seed <tabs 1..8>\n", stderr);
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
    SettingsUserDefaults defaults(QStringLiteral("Velarin"), QStringLiteral("Velarin"));
    defaults.setData(AccountTabCatalog::defaultsKey(),
                     AccountTabCatalog(1, records, records.front().id).encode());
    return 0;
}
