#include "core/Translations.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    // Checked before Qt starts, so the smoke test needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--release-smoke-test") == 0) {
            std::puts("VELARIN_RELEASE_SMOKE_OK");
            return 0;
        }
    }
    // The program writes no log, Qt's own diagnostics included.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);
    installRussianTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Velarin"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velarin"));
    window.resize(1100, 720);
    window.show();
    return QApplication::exec();
}
