#include <QApplication>
#include "core/Translations.h"

#include <QDir>
#include <QLocale>

#include <cstdlib>

#include <gmock/gmock.h>

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Qt warns without a runtime folder; give it a private one.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        QByteArray dir = QDir::tempPath().toUtf8() + "/velarin-tests-XXXXXX";
        if (::mkdtemp(dir.data())) {
            qputenv("XDG_RUNTIME_DIR", dir);
        }
    }
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QApplication app(argc, argv);
    installRussianTranslations(app);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
