// The application run as velarin-dev runs it, offscreen: two accounts in two tabs become friends
// through an invitation, one sends a request and the other approves it, all through the screens
// and the confirmation page.

#include "LauncherFixture.h"

#include "dev/launcher/DevelopmentMenu.h"
#include "live/LiveSession.h"
#include "platform/CallbackChannel.h"
#include "screens/DesktopScreens.h"
#include "screens/logic/SidebarItem.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabUIState.h"
#include "shell/AccountTabs.h"
#include "windows/MainWindow.h"
#include "windows/SettingsWindow.h"
#include "ui/StatusPill.h"
#include "windows/VelarinApplication.h"

#include "shell/RecordingNotificationCenter.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using devlauncher::ConfirmationPage;
using testing_support::waitUntil;

constexpr auto kPollInterval = 30s;

class LauncherEndToEndTest : public LauncherFixture {
protected:
    LauncherEndToEndTest() {
        auto center = std::make_unique<RecordingNotificationCenter>();
        center->status = LocalNotificationCenter::AuthorizationStatus::Authorized;
        notifications = center.get();
        VelarinApplication::Options options = environment->applicationOptions();
        options.notificationCenter = std::move(center);
        options.screens = &screens;
        application = std::make_unique<VelarinApplication>(std::move(options));
        environment->attach(*application);
        application->show();
    }

    void TearDown() override {
        application.reset();
        drainPostedEvents();
    }

    // The control of that name on screen now: in the main window or in a sheet open over it.
    template <class Widget>
    Widget* shown(const QString& name) {
        Widget* found = nullptr;
        waitUntil([&] {
            found = nullptr;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                for (Widget* candidate : window->findChildren<Widget*>(name)) {
                    if (candidate->isVisible()) {
                        found = candidate;
                    }
                }
                if (auto* self = qobject_cast<Widget*>(window);
                    self && window->objectName() == name && window->isVisible()) {
                    found = self;
                }
            }
            return found != nullptr;
        });
        return found;
    }

    void clickShown(const QString& name) {
        auto* button = shown<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); })) << name.toStdString();
        button->click();
    }

    [[nodiscard]] QStringList labels(QWidget* root) const {
        QStringList texts;
        for (const QLabel* label : root->findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        return texts;
    }

    // The selected tab signs in as `account` from its welcome screen.
    AccountTab* signInSelectedTab(const Account& account) {
        AccountTab* tab = application->accounts().selected();
        clickShown(u"welcomePrimaryButton"_s);
        ConfirmationPage* page = waitForPage();
        EXPECT_NE(page, nullptr);
        if (!page) {
            return nullptr;
        }
        EXPECT_EQ(page->mode(), ConfirmationPage::Mode::SignIn);
        page->accountPicker()->setCurrentIndex(page->accountPicker()->findData(account.id));
        click(page, "confirmationConfirm");
        EXPECT_TRUE(waitUntil([&] { return tab->acceptedAccountID() == account.id; }));
        return tab;
    }

    // Confirms the action page that the last click opened; returns what it said.
    QStringList confirmAction() {
        ConfirmationPage* page = waitForPage();
        EXPECT_NE(page, nullptr);
        if (!page) {
            return {};
        }
        EXPECT_EQ(page->mode(), ConfirmationPage::Mode::Action);
        const QStringList said = labels(page);
        click(page, "confirmationConfirm");
        return said;
    }

    void show(AccountTab* tab, SidebarItem section) {
        application->accounts().select(tab->id());
        tab->ui().setSection(rawValue(section));
    }

    [[nodiscard]] static std::optional<LiveRequest> onlyRequest(const AccountTab* tab) {
        const auto& snapshot = tab->session().snapshot();
        if (!snapshot || snapshot->requests.size() != 1) {
            return std::nullopt;
        }
        return snapshot->requests.front();
    }

    // What the status pill of the request detail on screen says.
    [[nodiscard]] QString shownStatus() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            for (QWidget* detail : window->findChildren<QWidget*>(u"requestDetail"_s)) {
                for (const StatusPill* pill : detail->findChildren<StatusPill*>()) {
                    if (detail->isVisible() && pill->isVisible()) {
                        return title(pill->status());
                    }
                }
            }
        }
        return {};
    }

    [[nodiscard]] bool notified(const QString& title) const {
        return std::any_of(notifications->added.cbegin(), notifications->added.cend(),
                           [&](const auto& request) { return request.title == title; });
    }

    // Every polling loop takes its next turn.
    void poll() {
        clock.advance(kPollInterval);
        drainPostedEvents();
    }

    DesktopScreens screens;
    RecordingNotificationCenter* notifications = nullptr;
    std::unique_ptr<VelarinApplication> application;
};

// The channel starts listening as the window shows, not while the application is built; once
// shown, a callback the browser hands to a second process arrives.
TEST_F(LauncherEndToEndTest, ShownApplicationListensForTheBrowsersCallbacks) {
    CallbackChannel& channel = application->callbackChannel();
    ASSERT_TRUE(waitUntil([&] { return channel.isListening(); }));
    QSignalSpy received(&channel, &CallbackChannel::callbackReceived);
    const QByteArray callback = "velarinwire.ios://callback?state=s-1&code=c-1";
    ASSERT_TRUE(CallbackChannel::forward(environment->callbackChannelName(), callback));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toUrl(), QUrl(QString::fromLatin1(callback)));
}

// A further start of the program asks the running instance, over the same channel, to bring its
// window forward, hidden or minimised as it may be, over another window of the program; the
// desktop's activation token comes along.
TEST_F(LauncherEndToEndTest, FurtherStartBringsTheMainWindowForward) {
    MainWindow& window = application->mainWindow();
    SettingsWindow& other = application->settingsWindow();
    ASSERT_TRUE(waitUntil([&] { return application->callbackChannel().isListening(); }));
    const QByteArray tokenBefore = qgetenv("XDG_ACTIVATION_TOKEN");
    for (const bool minimised : {true, false}) {
        if (minimised) {
            window.showMinimized();
        } else {
            window.hide();
        }
        ASSERT_TRUE(
            waitUntil([&] { return window.isMinimized() == minimised && window.isVisible() == minimised; }));
        other.present();
        ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }));

        ASSERT_TRUE(CallbackChannel::present(environment->callbackChannelName(), "token-1"));
        EXPECT_TRUE(waitUntil([&] {
            return window.isVisible() && !window.isMinimized() && window.isActiveWindow();
        })) << (minimised ? "minimised" : "hidden");
        EXPECT_EQ(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray("token-1"));
    }
    qputenv("XDG_ACTIVATION_TOKEN", tokenBefore);
    if (tokenBefore.isEmpty()) {
        qunsetenv("XDG_ACTIVATION_TOKEN");
    }
}

// Input through the X server when there is one (run-with-window-manager.sh), so that the window
// manager sees it as a desktop's would; else straight to the widget.
bool onXServer() {
    return QGuiApplication::platformName() == u"xcb"_s;
}

void pressReturn() {
    if (onXServer()) {
        ASSERT_EQ(QProcess::execute(u"xdotool"_s, {u"key"_s, u"Return"_s}), 0);
        return;
    }
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
}

void clickOn(QAbstractButton* button) {
    if (onXServer()) {
        const QPoint at = button->mapToGlobal(button->rect().center());
        ASSERT_EQ(QProcess::execute(u"xdotool"_s, {u"mousemove"_s, QString::number(at.x()),
                                                   QString::number(at.y()), u"click"_s, u"1"_s}),
                  0);
        return;
    }
    button->click();
}

// The invitation sheet has the keyboard when its Return opens the confirmation page; the page takes
// it over, and Return confirms there. A window manager gives a new window the keyboard only when it
// opens over the focused one: the page must ask for it.
TEST_F(LauncherEndToEndTest, ConfirmationPageOpenedFromASheetTakesTheKeyboard) {
    AccountTab* tab = signInSelectedTab(anna);
    ASSERT_NE(tab, nullptr);
    show(tab, SidebarItem::People);
    application->mainWindow().activateWindow();
    ASSERT_EQ(waitForActivation(&application->mainWindow()), &application->mainWindow());
    auto* invite = shown<QAbstractButton>(u"inviteButton"_s);
    ASSERT_NE(invite, nullptr);
    ASSERT_NO_FATAL_FAILURE(clickOn(invite));
    auto* sheet = shown<QAbstractButton>(u"createInviteButton"_s)->window();
    ASSERT_EQ(waitForActivation(sheet), sheet);
    ASSERT_NO_FATAL_FAILURE(pressReturn());

    ConfirmationPage* page = waitForPage();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(QGuiApplication::focusWindow(), page->windowHandle());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), u"confirmationConfirm"_s);
    ASSERT_NO_FATAL_FAILURE(pressReturn());
    auto* link = shown<QLabel>(u"inviteLink"_s);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(waitUntil([&] { return !link->text().isEmpty(); }));
}

TEST_F(LauncherEndToEndTest, TwoTabsBefriendByInvitationAndApproveARequest) {
    // Anna in the first tab, Boris in a second one.
    AccountTab* annaTab = signInSelectedTab(anna);
    ASSERT_NE(annaTab, nullptr);
    application->mainWindow().newTabAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return application->accounts().selected() != annaTab; }));
    AccountTab* borisTab = signInSelectedTab(boris);
    ASSERT_NE(borisTab, nullptr);
    ASSERT_FALSE(environment->accounts().areFriends(anna.id, boris.id));

    // Anna creates an invitation link on the people screen.
    show(annaTab, SidebarItem::People);
    clickShown(u"inviteButton"_s);
    clickShown(u"createInviteButton"_s);
    const QStringList invitePage = confirmAction();
    EXPECT_TRUE(invitePage.contains(u"Создать приглашение"_s)) << invitePage.join(u" | "_s).toStdString();
    auto* link = shown<QLabel>(u"inviteLink"_s);
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !link->text().isEmpty(); }));
    const QString invitation = link->text();
    clickShown(u"inviteCloseButton"_s);

    // Boris follows it through the development menu; both tabs see the friendship at once.
    show(borisTab, SidebarItem::People);
    devlauncher::DevelopmentMenu* menu = environment->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->acceptInviteAction()->isEnabled());
    menu->acceptInviteAction()->trigger();
    shown<QLineEdit>(u"inviteLinkField"_s)->setText(invitation);
    clickShown(u"inviteAcceptButton"_s);
    const auto hasFriend = [](const AccountTab* tab, const QString& id) {
        const auto& snapshot = tab->session().snapshot();
        return snapshot && std::any_of(snapshot->contacts.cbegin(), snapshot->contacts.cend(),
                                       [&](const LivePerson& person) { return person.id == id; });
    };
    ASSERT_TRUE(waitUntil([&] { return hasFriend(borisTab, anna.id) && hasFriend(annaTab, boris.id); }));

    // Anna asks Boris for something.
    show(annaTab, SidebarItem::Requests);
    clickShown(u"newRequestButton"_s);
    auto* recipient = shown<QComboBox>(u"recipientPicker"_s);
    ASSERT_NE(recipient, nullptr);
    ASSERT_TRUE(waitUntil([&] { return recipient->findText(u"Борис"_s, Qt::MatchContains) >= 0; }));
    recipient->setCurrentIndex(recipient->findText(u"Борис"_s, Qt::MatchContains));
    shown<QLineEdit>(u"requestTitleField"_s)->setText(u"Отпуск"_s);
    shown<QPlainTextEdit>(u"requestBodyField"_s)->setPlainText(u"С 1 по 14 мая"_s);
    clickShown(u"sendRequestButton"_s);
    const QStringList requestPage = confirmAction();
    EXPECT_TRUE(requestPage.contains(u"Создать заявку"_s)) << requestPage.join(u" | "_s).toStdString();
    EXPECT_TRUE(requestPage.contains(u"Отпуск"_s));
    EXPECT_TRUE(requestPage.contains(u"Борис · #"_s + boris.shortID));
    ASSERT_TRUE(waitUntil([&] { return onlyRequest(annaTab).has_value(); }));
    EXPECT_EQ(onlyRequest(annaTab)->status, ApprovalStatus::Pending);

    // Boris's next poll announces it.
    poll();
    ASSERT_TRUE(waitUntil([&] { return notified(u"Новая заявка"_s); }));
    ASSERT_TRUE(waitUntil([&] { return onlyRequest(borisTab).has_value(); }));

    // Boris approves it on his requests screen.
    show(borisTab, SidebarItem::Requests);
    auto* list = shown<QListWidget>(u"requestsList"_s);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return list->count() == 1; }));
    list->setCurrentRow(0);
    clickShown(u"approveButton"_s);
    clickShown(u"confirmDecisionButton"_s);
    const QStringList decisionPage = confirmAction();
    EXPECT_TRUE(decisionPage.contains(u"Подтвердить заявку"_s)) << decisionPage.join(u" | "_s).toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return onlyRequest(borisTab) && onlyRequest(borisTab)->status == ApprovalStatus::Approved; }));
    EXPECT_TRUE(waitUntil([&] { return shownStatus() == u"Подтверждено"_s; })) << shownStatus().toStdString();

    // Anna's next poll brings the decision and its notification.
    poll();
    ASSERT_TRUE(waitUntil([&] { return notified(u"Заявка подтверждена"_s); }));
    ASSERT_TRUE(waitUntil(
        [&] { return onlyRequest(annaTab) && onlyRequest(annaTab)->status == ApprovalStatus::Approved; }));
    show(annaTab, SidebarItem::Requests);
    clickShown(u"filterHistory"_s);
    list = shown<QListWidget>(u"requestsList"_s);
    ASSERT_TRUE(waitUntil([&] { return list->count() == 1; }));
    list->setCurrentRow(0);
    EXPECT_TRUE(waitUntil([&] { return shownStatus() == u"Подтверждено"_s; })) << shownStatus().toStdString();
}

// "Настройки…" opens the settings window over the main window, wherever that stands on its screen.
TEST_F(LauncherEndToEndTest, PreferencesOpenTheSettingsOverTheMainWindow) {
    MainWindow& main = application->mainWindow();
    main.move(-260, -60);
    main.preferencesAction()->trigger();
    SettingsWindow& settings = application->settingsWindow();
    ASSERT_TRUE(settings.isVisible());
    // Its frame is unknown until it first shows: off by that much at most.
    constexpr int kFrameSlack = 8;
    EXPECT_LE((settings.frameGeometry().center() - main.frameGeometry().center()).manhattanLength(),
              kFrameSlack)
        << "settings at " << settings.frameGeometry().x() << "," << settings.frameGeometry().y();
    EXPECT_EQ(settings.screen(), main.screen());
    settings.close();
}

} // namespace
