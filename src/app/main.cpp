#include "core/ProgramModule.h"
#include "core/Translations.h"
#include "net/NetworkModule.h"
#include "platform/CallbackChannel.h"
#include "platform/StartupWarmUp.h"
#include "screens/DesktopScreens.h"
#include "shell/MediaModule.h"
#include "shell/VoiceRecordingCheck.h"
#include "ui/AppearanceController.h"
#include "windows/VelarinApplication.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {

enum class Start {
    // This process serves the profile; also when it cannot tell, with no runtime folder to hold the
    // name in.
    Run,
    HandedOver,
    // Another instance holds the name but takes no request.
    Unanswered,
};

// One instance serves a profile: two would write the same settings, keychain items and chat files,
// and only one can get the browser's callbacks. A start that finds the name held asks that instance
// to bring its window forward and leaves before it reads anything of the profile. An instance that
// ends meanwhile leaves the name to this start, which asks for it again.
Start claimProfile(CallbackChannel& channel) {
    constexpr int kAttempts = 3;
    const QByteArray activationToken = qgetenv("XDG_ACTIVATION_TOKEN");
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (channel.claim() != CallbackChannel::ListenResult::ServedElsewhere) {
            return Start::Run;
        }
        if (CallbackChannel::present(channel.serverName(), activationToken)) {
            return Start::HandedOver;
        }
    }
    return Start::Unanswered;
}

} // namespace

int main(int argc, char* argv[]) {
    // The program writes no log, Qt's own diagnostics included.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // The browser starts the program with its callback URL: hand it to the running instance and
    // leave. No window and no display are involved, and no instance is started when none runs.
    for (int i = 1; i < argc; ++i) {
        if (CallbackChannel::isCallbackArgument(QByteArray(argv[i]))) {
            const QByteArray url(argv[i]);
            QCoreApplication app(argc, argv);
            return CallbackChannel::forward(CallbackChannel::defaultServerName(), url) ? 0 : 1;
        }
    }
    // Checked before Qt starts, so the smoke test needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--release-smoke-test") == 0) {
            // Opened whole, so that anything they need of the program and do not find ends here.
            try {
                static_cast<void>(installedMediaModule());
                static_cast<void>(installedNetworkModule());
            } catch (const ProgramModuleUnavailable& missing) {
                std::fprintf(stderr, "%s\n", missing.what());
                return 1;
            }
            std::puts("VELARIN_RELEASE_SMOKE_OK");
            return 0;
        }
    }
    // The process tests' check of a voice recording, with the program's own media module.
    if (isVoiceRecordingCheck(argc, argv)) {
        QCoreApplication app(argc, argv);
        return runVoiceRecordingCheck();
    }
    auto channel = std::make_unique<CallbackChannel>();
    switch (claimProfile(*channel)) {
    case Start::Run:
        break;
    case Start::HandedOver:
        return 0;
    case Start::Unanswered:
        return 1;
    }
    // The font configuration is read and the session bus connected while Qt connects to the
    // display: both are done by the time the first window lays out its first text. The symbols'
    // image library is opened alongside and never waited for: Qt's own load of it finds it open,
    // or waits for the opening under way.
    StartupWarmUp fontConfig = StartupWarmUp::fontConfiguration();
    StartupWarmUp sessionBus = StartupWarmUp::sessionBus();
    StartupWarmUp symbolImages = StartupWarmUp::symbolImages();
    QApplication app(argc, argv);
    installRussianTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Velarin"));
    QApplication::setApplicationVersion(QStringLiteral(VELARIN_VERSION));
    fontConfig.wait();
    sessionBus.wait();

    // A new appearance choice applies at once; the application exists only after its screens.
    VelarinApplication* running = nullptr;
    DesktopScreens screens([&running] {
        if (running) {
            running->appearance().apply();
        }
    });
    VelarinApplication::Options options;
    options.screens = &screens;
    options.callbackChannel = std::move(channel);
    VelarinApplication velarin(std::move(options));
    running = &velarin;
    velarin.show();
    return QApplication::exec();
}
