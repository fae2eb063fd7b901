#pragma once

#include <QLatin1Char>
#include <QProcessEnvironment>
#include <QString>

namespace testing_support {

// Makes `libraries` (sonames separated by ':') missing for a process started with `environment`,
// through `shim` (the velarin_refused_libraries module, RefusedLibraries.cpp) loaded before everything.
inline void refuseLibraries(QProcessEnvironment& environment, const QString& libraries, const QString& shim) {
    environment.insert(QStringLiteral("VELARIN_TEST_REFUSED_LIBRARIES"), libraries);
    environment.insert(QStringLiteral("LD_PRELOAD"), shim);
    // An instrumented build wants its runtime first; the preloaded library comes before it.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (sanitizer.isEmpty() ? QString() : sanitizer + QLatin1Char(':')) +
                           QStringLiteral("verify_asan_link_order=0"));
}

} // namespace testing_support
