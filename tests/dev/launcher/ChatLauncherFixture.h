#pragma once

// Two account tabs of velarin-dev, offscreen, with Анна's request to Борис between them: signing in,
// opening the chats (each computer becomes its account's first chat device) and a conversation.

#include "LauncherFixture.h"

#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/store/ChatStore.h"
#include "chat/ui/ChatConversationListView.h"
#include "chat/ui/ChatWorkspaceView.h"
#include "live/LiveSession.h"
#include "screens/DesktopScreens.h"
#include "screens/logic/SidebarItem.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabUIState.h"
#include "shell/AccountTabs.h"
#include "shell/RecordingNotificationCenter.h"
#include "windows/MainWindow.h"
#include "windows/VelarinApplication.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class ChatLauncherFixture : public LauncherFixture {
protected:
    ChatLauncherFixture() {
        environment->accounts().addContact(anna.id, boris.id);
        request = environment->accounts().addRequest(anna.id, boris.id, u"Отпуск"_s, u"С 1 по 14 мая"_s);
        auto center = std::make_unique<RecordingNotificationCenter>();
        center->status = LocalNotificationCenter::AuthorizationStatus::Authorized;
        VelarinApplication::Options options = environment->applicationOptions();
        options.notificationCenter = std::move(center);
        options.screens = &screens;
        // Files the chats hand to the desktop are only recorded.
        if (options.services) {
            options.services->openFile = [this](const QUrl& file) {
                openedFiles.append(file);
                return true;
            };
        }
        application = std::make_unique<VelarinApplication>(std::move(options));
        environment->attach(*application);
        application->show();
    }

    void TearDown() override {
        application.reset();
        drainPostedEvents();
    }

    // The selected tab signs in as `account` from its welcome screen.
    AccountTab* signInSelectedTab(const Account& account) {
        AccountTab* tab = application->accounts().selected();
        QAbstractButton* welcome = nullptr;
        testing_support::waitUntil([&] {
            welcome = visible<QAbstractButton>(u"welcomePrimaryButton"_s);
            return welcome != nullptr && welcome->isEnabled();
        });
        EXPECT_NE(welcome, nullptr);
        if (!welcome) {
            return nullptr;
        }
        welcome->click();
        devlauncher::ConfirmationPage* page = waitForPage();
        EXPECT_NE(page, nullptr);
        if (!page) {
            return nullptr;
        }
        page->accountPicker()->setCurrentIndex(page->accountPicker()->findData(account.id));
        click(page, "confirmationConfirm");
        EXPECT_TRUE(testing_support::waitUntil([&] { return tab->acceptedAccountID() == account.id; }));
        return tab;
    }

    template <class Widget>
    Widget* visible(const QString& name) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            for (Widget* candidate : window->findChildren<Widget*>(name)) {
                if (candidate->isVisible()) {
                    return candidate;
                }
            }
        }
        return nullptr;
    }

    // Confirms the signed action whose page the last step opened.
    void confirmAction() {
        devlauncher::ConfirmationPage* page = waitForPage();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->mode(), devlauncher::ConfirmationPage::Mode::Action);
        click(page, "confirmationConfirm");
    }

    // The main window in front again once a confirmation page closed: the chats open only in an
    // active application.
    void activateMainWindow() {
        application->mainWindow().activateWindow();
        EXPECT_TRUE(testing_support::waitUntil(
            [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
        drainPostedEvents();
    }

    // Shows the tab's chats, confirms their unlock and returns the workspace they open.
    ChatWorkspaceView* openChats(AccountTab* tab) {
        application->accounts().select(tab->id());
        activateMainWindow();
        tab->ui().setSection(rawValue(SidebarItem::Chats));
        confirmAction();
        // On a slow run the first click can land on an answered page that has not closed yet, or the
        // closing page leaves no window active and the chats ask anew: bring the main window back and
        // confirm what still waits.
        for (int attempt = 0; attempt < 4 && !tab->chatGate().isUnlocked(); ++attempt) {
            if (testing_support::waitUntil([&] { return tab->chatGate().isUnlocked(); }, 3000)) {
                break;
            }
            activateMainWindow();
            // A page still waiting for its answer is the repeated unlock (or one the first click
            // missed because an answered page had not closed yet).
            for (devlauncher::ConfirmationPage* page : environment->confirmations().openPages()) {
                auto* confirm = page->findChild<QPushButton*>(u"confirmationConfirm"_s);
                if (page->mode() == devlauncher::ConfirmationPage::Mode::Action && confirm &&
                    confirm->isEnabled() && confirm->isVisible()) {
                    confirm->click();
                }
            }
        }
        EXPECT_TRUE(testing_support::waitUntil([&] { return tab->chatGate().isUnlocked(); }));
        ChatWorkspaceView* workspace = nullptr;
        testing_support::waitUntil([&] {
            workspace = visible<ChatWorkspaceView>(u"chatWorkspace"_s);
            return workspace != nullptr;
        });
        EXPECT_NE(workspace, nullptr);
        // Activation registers this computer as the account's first chat device and lists the peers.
        EXPECT_TRUE(testing_support::waitUntil([&] {
            return tab->chatStore().localDevice().has_value() && !tab->chatStore().peers().isEmpty() &&
                   !tab->chatStore().isLoading();
        })) << tab->chatStore().error().value_or(QString()).toStdString();
        return workspace;
    }

    void leaveChats(AccountTab* tab) {
        tab->ui().setSection(rawValue(SidebarItem::Requests));
        EXPECT_FALSE(tab->chatGate().isUnlocked());
    }

    [[nodiscard]] static std::optional<ApprovalStatus> statusOf(const AccountTab* tab, const QString& id) {
        const auto& snapshot = tab->session().snapshot();
        if (!snapshot) {
            return std::nullopt;
        }
        for (const LiveRequest& shown : snapshot->requests) {
            if (shown.id == QUuid::fromString(id)) {
                return shown.status;
            }
        }
        return std::nullopt;
    }

    // Time moves until `done` holds: the loops waiting on the virtual clock take their turns.
    bool advanceUntil(const std::function<bool()>& done) {
        for (int step = 0; step < 40 && !done(); ++step) {
            clock.advance(1s);
            drainPostedEvents();
            testing_support::waitUntil(done, 50);
        }
        return done();
    }

    // Both tabs signed in, Анна's first; Борис's computer already his first chat device.
    std::pair<AccountTab*, AccountTab*> signInBoth() {
        AccountTab* annaTab = signInSelectedTab(anna);
        EXPECT_NE(annaTab, nullptr);
        application->mainWindow().newTabAction()->trigger();
        EXPECT_TRUE(
            testing_support::waitUntil([&] { return application->accounts().selected() != annaTab; }));
        AccountTab* borisTab = signInSelectedTab(boris);
        EXPECT_NE(borisTab, nullptr);
        if (annaTab && borisTab) {
            EXPECT_NE(openChats(borisTab), nullptr);
            leaveChats(borisTab);
        }
        return {annaTab, borisTab};
    }

    // Opens the only conversation of the tab's chats.
    ChatWorkspaceView* openConversation(AccountTab* tab) {
        ChatWorkspaceView* chats = openChats(tab);
        if (!chats) {
            return nullptr;
        }
        ChatConversationListView* list = chats->conversationList();
        EXPECT_TRUE(testing_support::waitUntil([&] { return list->list()->count() == 1; }));
        list->list()->setCurrentRow(0);
        EXPECT_TRUE(testing_support::waitUntil([&] { return chats->showsConversation(); }));
        return chats;
    }

    DesktopScreens screens;
    QList<QUrl> openedFiles;
    std::unique_ptr<VelarinApplication> application;
    devservice::DevelopmentAccountService::ApprovalRequest request;
};
