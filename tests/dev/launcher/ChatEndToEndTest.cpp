// The chat section run as velarin-dev runs it, offscreen: Анна and Борис open their chats (each
// computer becomes its account's first chat device), a message Анна sends reaches Борис's list
// with its unread count, Борис decides Анна's request from the chat, and Анна calls Борис from the
// conversation header while his tab rings.

#include "LauncherFixture.h"

#include "calls/CallService.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/store/ChatStore.h"
#include "chat/ui/ChatConversationHeaderView.h"
#include "chat/ui/ChatConversationListView.h"
#include "chat/ui/ChatDecisionDialog.h"
#include "chat/ui/ChatWorkspaceView.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "live/LiveSession.h"
#include "screens/DesktopScreens.h"
#include "screens/logic/SidebarItem.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabUIState.h"
#include "shell/AccountTabs.h"
#include "shell/RecordingNotificationCenter.h"
#include "ui/ElidedLabel.h"
#include "windows/MainWindow.h"
#include "windows/VelarinApplication.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <chrono>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using devlauncher::ConfirmationPage;
using testing_support::waitUntil;

class ChatEndToEndTest : public LauncherFixture {
protected:
    ChatEndToEndTest() {
        environment->accounts().addContact(anna.id, boris.id);
        request = environment->accounts().addRequest(anna.id, boris.id, u"Отпуск"_s, u"С 1 по 14 мая"_s);
        auto center = std::make_unique<RecordingNotificationCenter>();
        center->status = LocalNotificationCenter::AuthorizationStatus::Authorized;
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

    // The selected tab signs in as `account` from its welcome screen.
    AccountTab* signInSelectedTab(const Account& account) {
        AccountTab* tab = application->accounts().selected();
        QAbstractButton* welcome = nullptr;
        waitUntil([&] {
            welcome = visible<QAbstractButton>(u"welcomePrimaryButton"_s);
            return welcome != nullptr && welcome->isEnabled();
        });
        EXPECT_NE(welcome, nullptr);
        if (!welcome) {
            return nullptr;
        }
        welcome->click();
        ConfirmationPage* page = waitForPage();
        EXPECT_NE(page, nullptr);
        if (!page) {
            return nullptr;
        }
        page->accountPicker()->setCurrentIndex(page->accountPicker()->findData(account.id));
        click(page, "confirmationConfirm");
        EXPECT_TRUE(waitUntil([&] { return tab->acceptedAccountID() == account.id; }));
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
        ConfirmationPage* page = waitForPage();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->mode(), ConfirmationPage::Mode::Action);
        click(page, "confirmationConfirm");
    }

    // The main window in front again once a confirmation page closed: the chats open only in an
    // active application.
    void activateMainWindow() {
        application->mainWindow().activateWindow();
        EXPECT_TRUE(waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
        drainPostedEvents();
    }

    // Shows the tab's chats, confirms their unlock and returns the workspace they open.
    ChatWorkspaceView* openChats(AccountTab* tab) {
        application->accounts().select(tab->id());
        activateMainWindow();
        tab->ui().setSection(rawValue(SidebarItem::Chats));
        confirmAction();
        EXPECT_TRUE(waitUntil([&] { return tab->chatGate().isUnlocked(); }));
        ChatWorkspaceView* workspace = nullptr;
        waitUntil([&] {
            workspace = visible<ChatWorkspaceView>(u"chatWorkspace"_s);
            return workspace != nullptr;
        });
        EXPECT_NE(workspace, nullptr);
        // Activation registers this computer as the account's first chat device and lists the peers.
        EXPECT_TRUE(waitUntil([&] {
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
            waitUntil(done, 50);
        }
        return done();
    }

    DesktopScreens screens;
    std::unique_ptr<VelarinApplication> application;
    devservice::DevelopmentAccountService::ApprovalRequest request;
};

TEST_F(ChatEndToEndTest, MessageReachesTheListARequestIsDecidedFromTheChatAndACallRings) {
    AccountTab* annaTab = signInSelectedTab(anna);
    ASSERT_NE(annaTab, nullptr);
    application->mainWindow().newTabAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return application->accounts().selected() != annaTab; }));
    AccountTab* borisTab = signInSelectedTab(boris);
    ASSERT_NE(borisTab, nullptr);
    const QUuid annaID = QUuid::fromString(anna.id);
    const QUuid borisID = QUuid::fromString(boris.id);

    // Борис's computer becomes his first chat device; he leaves the chats again.
    ASSERT_NE(openChats(borisTab), nullptr);
    leaveChats(borisTab);

    // Анна opens the conversation with Борис and sends through the store.
    ChatWorkspaceView* annaChats = openChats(annaTab);
    ASSERT_NE(annaChats, nullptr);
    ChatConversationListView* annaList = annaChats->conversationList();
    ASSERT_EQ(annaList->list()->count(), 1);
    EXPECT_EQ(annaList->rowView(0)->title()->text(), u"Борис"_s);
    annaList->list()->setCurrentRow(0);
    ASSERT_TRUE(waitUntil([&] { return annaTab->chatStore().selectedPeerID() == borisID; }));
    ASSERT_TRUE(waitUntil([&] { return annaChats->showsConversation(); }));
    EXPECT_EQ(annaChats->header()->title()->text(), u"Борис"_s);
    ASSERT_TRUE(annaTab->chatStore().enqueueSend(u"Привет, Борис"_s, std::nullopt, {}, false));
    ASSERT_TRUE(waitUntil([&] {
        const auto sent = annaTab->chatStore().messages().value(borisID);
        return sent.size() == 1 && sent.front().deliveryState == ChatMessageDeliveryState::sent;
    })) << annaTab->chatStore().error().value_or(QString()).toStdString();

    // Борис opens his chats: Анна's conversation carries one unread message, and her request to him
    // marks the row in its subtitle.
    qint64 mostUnread = 0;
    QObject::connect(&borisTab->chatStore(), &ChatStore::unreadCountsChanged, borisTab,
                     [&] { mostUnread = std::max(mostUnread, borisTab->chatStore().unreadCount(annaID)); });
    ChatWorkspaceView* borisChats = openChats(borisTab);
    ASSERT_NE(borisChats, nullptr);
    ChatConversationListView* borisList = borisChats->conversationList();
    ASSERT_TRUE(waitUntil([&] { return borisList->list()->count() == 1; }));
    EXPECT_EQ(borisList->rowView(0)->title()->text(), u"Анна"_s);
    // The store reopens the conversation it had selected, so the pane reads the message at once: the
    // unread count is seen on its way through, then the open conversation clears it.
    ASSERT_TRUE(waitUntil([&] { return mostUnread >= 1; })) << mostUnread;
    EXPECT_EQ(mostUnread, 1);
    ASSERT_TRUE(waitUntil([&] { return borisTab->chatStore().unreadCount(annaID) == 0; }));
    EXPECT_TRUE(borisList->rowView(0)->marker()->text().isEmpty())
        << borisList->rowView(0)->marker()->text().toStdString();
    EXPECT_EQ(borisList->rowView(0)->subtitle()->text(), u"Заявка: Отпуск · Ожидает решения"_s);

    // Борис approves Анна's request from the chat, as its card hands the decision over.
    borisList->list()->setCurrentRow(0);
    ASSERT_TRUE(waitUntil([&] { return borisChats->showsConversation(); }));
    borisChats->state().setRequestDecision(
        ChatRequestDecision{QUuid::fromString(request.id), ApprovalStatus::Approved});
    ChatDecisionDialog* dialog = borisChats->decisionDialog();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->confirmButton()->text(), u"Подтвердить"_s);
    dialog->confirmButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    confirmAction();
    ASSERT_TRUE(waitUntil([&] { return statusOf(borisTab, request.id) == ApprovalStatus::Approved; }));
    EXPECT_FALSE(borisChats->state().requestActionError().has_value());
    EXPECT_EQ(borisList->rowView(0)->subtitle()->text(), u"Заявка: Отпуск · Подтверждено"_s);
    auto reloading = testing_support::run(annaTab->session().refresh());
    ASSERT_TRUE(reloading.ok());
    EXPECT_EQ(statusOf(annaTab, request.id), ApprovalStatus::Approved);

    // Анна starts a video call from the header; Борис's tab rings.
    // The tab's content is built anew when it is selected again; the store kept the conversation.
    application->accounts().select(annaTab->id());
    activateMainWindow();
    ASSERT_TRUE(waitUntil([&] {
        annaChats = visible<ChatWorkspaceView>(u"chatWorkspace"_s);
        return annaChats != nullptr && annaChats->showsConversation();
    }));
    QToolButton* video = annaChats->header()->videoCallButton();
    ASSERT_TRUE(video->isEnabled());
    video->click();
    ASSERT_TRUE(advanceUntil([&] { return borisTab->calls().state().is<CallState::IncomingRinging>(); }))
        << annaTab->calls().state().error.value_or(QString()).toStdString();
    EXPECT_EQ(borisTab->calls().state().peerID, annaID);
    EXPECT_EQ(borisTab->calls().state().media, CallState::Media::Video);
    EXPECT_TRUE(annaTab->calls().state().callID.has_value());
    EXPECT_FALSE(video->isEnabled()) << "both call buttons wait for the call to end";
    EXPECT_FALSE(annaChats->header()->audioCallButton()->isEnabled());
}

} // namespace
