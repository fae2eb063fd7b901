// Development tool, not part of the product: runs velarin-dev's environment offscreen, signs in to
// a seeded administrator account by itself, and writes a picture of every screen (the welcome and
// registration, each sidebar section, each sheet, the confirmation page, settings) in the light and
// the dark appearance.
//
//   velarin_dev_screenshots --out <folder> [--appearance light|dark|both]
//
// Everything it keeps lives in a temporary folder of its own; scripts/screenshots.sh runs it.

#include "dev/launcher/ConfirmationLauncher.h"
#include "dev/launcher/ConfirmationPage.h"
#include "dev/launcher/DevelopmentEnvironment.h"
#include "dev/launcher/DevelopmentMenu.h"
#include "dev/launcher/ServiceDirectory.h"
#include "live/LiveSession.h"
#include "platform/UserDefaults.h"
#include "screens/DesktopScreens.h"
#include "screens/logic/SidebarItem.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabUIState.h"
#include "shell/AccountTabs.h"
#include "ui/AppearanceController.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/VelarinApplication.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

using namespace Qt::StringLiterals;

// Long enough for layouts, loads from the in-process service and the palette to settle.
constexpr int kSettleMs = 400;
constexpr int kWaitMs = 8000;

void settle(int ms = kSettleMs) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(kWaitMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A visible widget of that name, a window of its own or inside one.
QWidget* shown(const QString& name) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == name && window->isVisible()) {
            return window;
        }
        for (QWidget* child : window->findChildren<QWidget*>(name)) {
            if (child->isVisible()) {
                return child;
            }
        }
    }
    return nullptr;
}

QWidget* waitShown(const QString& name) {
    QWidget* found = nullptr;
    waitFor([&] { return (found = shown(name)) != nullptr; });
    return found;
}

void closeWindow(QWidget* window) {
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->reject();
    } else if (window) {
        window->close();
    }
    settle(100);
}

class Shooter {
public:
    Shooter(QString folder, QString appearance)
        : m_folder(std::move(folder))
        , m_appearance(std::move(appearance)) {}

    void save(QWidget* widget, const QString& name) {
        if (!widget) {
            std::fprintf(stderr, "not shown: %s\n", qPrintable(name));
            ++failures;
            return;
        }
        settle();
        const QString path = QDir(m_folder).filePath(name + u'-' + m_appearance + u".png"_s);
        const bool saved = widget->grab().save(path);
        std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write",
                     qPrintable(path));
        failures += saved ? 0 : 1;
    }

    // Clicks `button` on screen, takes the window named `window` that it opens, and closes it.
    void sheet(const QString& button, const QString& window, const QString& name) {
        auto* control = qobject_cast<QAbstractButton*>(waitShown(button));
        if (!control) {
            std::fprintf(stderr, "no button %s\n", qPrintable(button));
            ++failures;
            return;
        }
        control->click();
        QWidget* opened = waitShown(window);
        save(opened ? opened->window() : nullptr, name);
        closeWindow(opened ? opened->window() : nullptr);
    }

    int failures = 0;

private:
    QString m_folder;
    QString m_appearance;
};

const char* slug(SidebarItem item) {
    switch (item) {
    case SidebarItem::Requests:
        return "requests";
    case SidebarItem::Chats:
        return "chats";
    case SidebarItem::People:
        return "people";
    case SidebarItem::Security:
        return "security";
    case SidebarItem::Graph:
        return "graph";
    case SidebarItem::Profile:
        return "profile";
    }
    return "section";
}

void applyAppearance(VelarinApplication& application, UserDefaults& defaults, const QString& appearance) {
    defaults.setString(AppearanceController::defaultsKey(), appearance);
    application.appearance().apply();
    settle();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velarin"));
    QCommandLineParser parser;
    const QCommandLineOption outOption(u"out"_s, u"Write the pictures into this folder."_s, u"folder"_s);
    const QCommandLineOption appearanceOption(u"appearance"_s, u"light, dark or both (default)."_s,
                                              u"choice"_s, u"both"_s);
    parser.addOptions({outOption, appearanceOption});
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
    VelarinApplication velarin(std::move(options));
    environment.attach(velarin);
    velarin.mainWindow().resize(MainWindow::kDefaultSize);
    velarin.show();
    settle(1000);

    int failures = 0;
    const QString out = parser.value(outOption);

    // Before signing in: the welcome screen and the registration sheet.
    for (const QString& appearance : appearances) {
        Shooter shoot(out, appearance);
        applyAppearance(velarin, environment.defaults(), appearance);
        shoot.save(waitShown(u"welcomeView"_s) ? &velarin.mainWindow() : nullptr, u"welcome"_s);
        shoot.sheet(u"welcomeSecondButton"_s, u"registrationSheet"_s, u"registration"_s);
        failures += shoot.failures;
    }

    // Sign in as the administrator, so every section (the trust graph included) is there.
    AccountTab* tab = velarin.accounts().selected();
    QString adminID;
    for (const auto& person : environment.directory().accounts()) {
        if (person.nickname == QLatin1String("Анна")) {
            adminID = person.id;
        }
    }
    auto* signIn = qobject_cast<QAbstractButton*>(waitShown(u"welcomePrimaryButton"_s));
    if (!tab || !signIn) {
        std::fputs("no tab to sign in\n", stderr);
        return 1;
    }
    signIn->click();
    devlauncher::ConfirmationPage* page = nullptr;
    waitFor([&] {
        const auto pages = environment.confirmations().openPages();
        page = pages.isEmpty() ? nullptr : pages.back();
        return page != nullptr;
    });
    for (const QString& appearance : appearances) {
        Shooter shoot(out, appearance);
        applyAppearance(velarin, environment.defaults(), appearance);
        shoot.save(page, u"confirmation-sign-in"_s);
        failures += shoot.failures;
    }
    if (!page || !page->accountPicker()) {
        return 1;
    }
    page->accountPicker()->setCurrentIndex(page->accountPicker()->findData(adminID));
    page->findChild<QAbstractButton*>(u"confirmationConfirm"_s)->click();
    if (!waitFor([&] { return tab->acceptedAccountID().has_value(); })) {
        std::fputs("the sign-in did not finish\n", stderr);
        return 1;
    }
    settle(1000);

    for (const QString& appearance : appearances) {
        Shooter shoot(out, appearance);
        applyAppearance(velarin, environment.defaults(), appearance);
        for (const SidebarItem item : sidebarItemAllCases()) {
            tab->ui().setSection(rawValue(item));
            settle(800);
            // Entering the chats asks to unlock them: left unanswered, the lock screen stays.
            for (devlauncher::ConfirmationPage* open : environment.confirmations().openPages()) {
                closeWindow(open);
            }
            shoot.save(&velarin.mainWindow(), u"section-"_s + QLatin1StringView(slug(item)));
        }

        tab->ui().setSection(rawValue(SidebarItem::Requests));
        settle();
        shoot.sheet(u"newRequestButton"_s, u"composeSheet"_s, u"sheet-compose"_s);
        if (auto* list = qobject_cast<QListWidget*>(waitShown(u"requestsList"_s));
            list && list->count() > 0) {
            list->setCurrentRow(0);
            shoot.save(&velarin.mainWindow(), u"request-detail"_s);
        }

        tab->ui().setSection(rawValue(SidebarItem::People));
        settle();
        shoot.sheet(u"addFriendButton"_s, u"addFriendSheet"_s, u"sheet-add-friend"_s);
        shoot.sheet(u"aliasButton"_s, u"aliasEditor"_s, u"sheet-alias"_s);
        if (auto* invite = qobject_cast<QAbstractButton*>(waitShown(u"inviteButton"_s))) {
            invite->click();
            QWidget* sheet = waitShown(u"inviteSheet"_s);
            shoot.save(sheet, u"sheet-invite"_s);
            // The action page of a signed action, left unanswered.
            if (auto* create = qobject_cast<QAbstractButton*>(waitShown(u"createInviteButton"_s))) {
                create->click();
                QWidget* action = waitShown(u"confirmationPage"_s);
                shoot.save(action, u"confirmation-action"_s);
                closeWindow(action);
            }
            waitFor([&] { return !velarin.accounts().selected()->session().isBusy(); });
            closeWindow(sheet);
        }

        tab->ui().setSection(rawValue(SidebarItem::Security));
        settle(800);
        shoot.sheet(u"renameButton"_s, u"renameSheet"_s, u"sheet-rename-credential"_s);

        tab->ui().setSection(rawValue(SidebarItem::Profile));
        settle();
        shoot.sheet(u"logoutButton"_s, u"logoutConfirmation"_s, u"sheet-logout"_s);

        if (devlauncher::DevelopmentMenu* menu = environment.menu()) {
            menu->acceptInviteAction()->trigger();
            QWidget* sheet = waitShown(u"inviteAcceptanceSheet"_s);
            shoot.save(sheet, u"sheet-accept-invitation"_s);
            closeWindow(sheet);
        }

        velarin.settingsWindow().present();
        shoot.save(&velarin.settingsWindow(), u"settings"_s);
        velarin.settingsWindow().hide();
        failures += shoot.failures;
    }
    return failures == 0 ? 0 : 1;
}
