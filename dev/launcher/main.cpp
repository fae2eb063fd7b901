// velarin-dev: the application against the development service, in one process.
//
//   velarin-dev [--data-dir <folder>] [--no-seed] [--pretend-call-media]
//
// Without --data-dir every run starts from a fresh temporary folder with the seeded accounts.

#include "core/Translations.h"
#include "dev/launcher/DevelopmentEnvironment.h"
#include "screens/DesktopScreens.h"
#include "shell/VoiceRecordingCheck.h"
#include "ui/AppearanceController.h"
#include "windows/MainWindow.h"
#include "windows/VelarinApplication.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <utility>

int main(int argc, char* argv[]) {
    // Like the program itself, it writes no log, Qt's own diagnostics included.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);
    installRussianTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Velarin"));
    QApplication::setApplicationVersion(QStringLiteral(VELARIN_VERSION));
    // The process tests' check of a voice recording, with the media module as this program carries it.
    if (isVoiceRecordingCheck(argc, argv)) {
        return runVoiceRecordingCheck();
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velarin with the development service built in."));
    const QCommandLineOption dataOption(
        QStringLiteral("data-dir"),
        QStringLiteral("Keep the service's accounts and requests and the settings in this folder; the chat "
                       "starts anew every run (default: a fresh temporary folder)."),
        QStringLiteral("folder"));
    const QCommandLineOption noSeedOption(
        QStringLiteral("no-seed"), QStringLiteral("Start an empty service instead of the sample accounts."));
    const QCommandLineOption pretendCallMediaOption(
        QStringLiteral("pretend-call-media"),
        QStringLiteral(
            "Run calls on pretend devices with a drawn picture instead of real media between tabs."));
    parser.addOptions({dataOption, noSeedOption, pretendCallMediaOption});
    parser.addHelpOption();
    parser.process(app);

    devlauncher::DevelopmentEnvironment environment({
        .dataFolder = parser.value(dataOption),
        .clock = nullptr,
        .seed = !parser.isSet(noSeedOption),
        .pretendCallMedia = parser.isSet(pretendCallMediaOption),
    });
    if (environment.failure()) {
        std::fprintf(stderr, "velarin-dev: %s\n", qPrintable(*environment.failure()));
        return 1;
    }

    environment.redirectUserFolders();

    // A new appearance choice applies at once; the application exists only after its screens.
    VelarinApplication* running = nullptr;
    DesktopScreens screens([&running] {
        if (running) {
            running->appearance().apply();
        }
    });
    VelarinApplication::Options options = environment.applicationOptions();
    options.screens = &screens;
    VelarinApplication velarin(std::move(options));
    running = &velarin;
    environment.attach(velarin);
    velarin.mainWindow().setWindowTitle(QStringLiteral("Velarin — сервис разработки"));
    velarin.show();
    return QApplication::exec();
}
