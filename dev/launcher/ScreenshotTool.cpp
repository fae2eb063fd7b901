// Development tool, not part of the product: runs velarin-dev's environment offscreen, signs in to
// a seeded administrator account by itself, and writes a picture of every screen (the welcome and
// registration, each sidebar section, each sheet, the confirmation page, settings) in the light and
// the dark appearance. With --call, the signed-in screens instead, at the main window's default and
// minimum size, while a call rings in the tab (its banner over each).
//
//   velarin_dev_screenshots --out <folder> [--appearance light|dark|both] [--call]
//
// Everything it keeps lives in a temporary folder of its own; scripts/screenshots.sh runs it.

#include "dev/launcher/DevelopmentEnvironment.h"
#include "dev/launcher/ScreenTour.h"
#include "dev/launcher/ScreenTourCapture.h"
#include "screens/DesktopScreens.h"
#include "windows/MainWindow.h"
#include "windows/VelarinApplication.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QWidget>

#include <cstdio>

namespace {

using namespace Qt::StringLiterals;

// Long enough for layouts, loads from the in-process service and the palette to settle.
void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velarin"));
    QCommandLineParser parser;
    const QCommandLineOption outOption(u"out"_s, u"Write the pictures into this folder."_s, u"folder"_s);
    const QCommandLineOption appearanceOption(u"appearance"_s, u"light, dark or both (default)."_s,
                                              u"choice"_s, u"both"_s);
    const QCommandLineOption callOption(
        u"call"_s, u"The signed-in screens at both sizes with a call ringing, each named …-call."_s);
    parser.addOptions({outOption, appearanceOption, callOption});
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet(outOption) || !QDir().mkpath(parser.value(outOption))) {
        std::fputs("--out must name a folder that can be made\n", stderr);
        return 2;
    }
    QStringList appearances{u"light"_s, u"dark"_s};
    if (parser.value(appearanceOption) != QLatin1String("both")) {
        appearances = {parser.value(appearanceOption)};
    }

    devlauncher::DevelopmentEnvironment environment({});
    if (environment.failure()) {
        std::fprintf(stderr, "%s\n", qPrintable(*environment.failure()));
        return 1;
    }
    environment.redirectUserFolders();
    DesktopScreens screens;
    VelarinApplication::Options options = environment.applicationOptions();
    options.screens = &screens;
    if (options.services) {
        devlauncher::useSilentChatCapture(*options.services);
    }
    VelarinApplication velarin(std::move(options));
    environment.attach(velarin);
    velarin.mainWindow().resize(MainWindow::kDefaultSize);
    velarin.show();
    settle(1000);

    const QDir out(parser.value(outOption));
    int failures = 0;
    devlauncher::ScreenTour::Options walk{.appearances = appearances, .settle = settle};
    if (parser.isSet(callOption)) {
        MainWindow& main = velarin.mainWindow();
        walk.windowSizes = {MainWindow::kDefaultSize, main.minimumSize().expandedTo(main.minimumSizeHint())};
        walk.switchLive = false;
        walk.callActive = true;
    }
    devlauncher::ScreenTour tour(environment, velarin, std::move(walk));
    const QStringList missing = tour.run([&](const devlauncher::ScreenTour::Stop& stop) {
        if (!stop.widget) {
            return;
        }
        const QString path = out.filePath(stop.name + u'-' + stop.appearance + u".png"_s);
        const bool saved = stop.widget->grab().save(path);
        std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write",
                     qPrintable(path));
        failures += saved ? 0 : 1;
    });
    for (const QString& step : missing) {
        std::fprintf(stderr, "not shown: %s\n", qPrintable(step));
    }
    return failures == 0 && missing.isEmpty() ? 0 : 1;
}
