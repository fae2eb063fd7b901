// The chat section run as velarin-dev runs it, offscreen: Анна and Борис open their chats (each
// computer becomes its account's first chat device), a message Анна sends reaches Борис's list
// with its unread count, Борис decides Анна's request from the chat, and Анна calls Борис from the
// conversation header while his tab rings.

#include "ChatLauncherFixture.h"

#include "calls/CallService.h"
#include "calls/CallVideoFrameSource.h"
#include "calls/ui/CallControlBarView.h"
#include "calls/ui/CallControls.h"
#include "calls/ui/CallRoundButton.h"
#include "calls/ui/CallWindow.h"
#include "calls/ui/CallWindowRouter.h"
#include "calls/ui/CallWindowView.h"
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

class ChatEndToEndTest : public ChatLauncherFixture {
protected:
    // Анна opens the conversation with Борис and sends through the store.
    void annaSendsAMessage(AccountTab* annaTab, const QUuid& borisID) {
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
    }

    // Борис opens his chats: Анна's conversation carries one unread message, and her request to him
    // marks the row in its subtitle.
    void borisSeesTheMessage(AccountTab* borisTab, const QUuid& annaID, ChatWorkspaceView*& borisChats) {
        qint64 mostUnread = 0;
        // The watch ends with this step: the count it writes to lives no longer.
        QObject watch;
        QObject::connect(&borisTab->chatStore(), &ChatStore::unreadCountsChanged, &watch, [&] {
            mostUnread = std::max(mostUnread, borisTab->chatStore().unreadCount(annaID));
        });
        borisChats = openChats(borisTab);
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
    }

    // Борис approves Анна's request from the chat, as its card hands the decision over.
    void borisApprovesFromTheChat(AccountTab* borisTab, AccountTab* annaTab, ChatWorkspaceView* borisChats) {
        ChatConversationListView* borisList = borisChats->conversationList();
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
    }

    // Анна starts a video call from the header; Борис's tab rings.
    void annaCallsBoris(AccountTab* annaTab, AccountTab* borisTab, const QUuid& annaID, QToolButton*& video) {
        // The tab's content is built anew when it is selected again; the store kept the conversation.
        application->accounts().select(annaTab->id());
        activateMainWindow();
        ChatWorkspaceView* annaChats = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            annaChats = visible<ChatWorkspaceView>(u"chatWorkspace"_s);
            return annaChats != nullptr && annaChats->showsConversation();
        }));
        video = annaChats->header()->videoCallButton();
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

    // Борис answers from his call window; both calls connect over the development media server, with
    // the same start, and Анна hangs up from hers.
    void borisAnswersAndAnnaHangsUp(AccountTab* annaTab, AccountTab* borisTab) {
        ASSERT_TRUE(waitUntil([&] { return callButton(borisTab, CallControl::Kind::Accept) != nullptr; }));
        callButton(borisTab, CallControl::Kind::Accept)->click();
        const auto bothConnected = [&] {
            return annaTab->calls().state().is<CallState::Connected>() &&
                   borisTab->calls().state().is<CallState::Connected>();
        };
        // Real media needs the wall clock too: each turn gives it a moment besides a virtual second.
        for (int turn = 0; turn < 400 && !bothConnected(); ++turn) {
            clock.advance(250ms);
            waitUntil(bothConnected, 50);
        }
        ASSERT_TRUE(bothConnected()) << annaTab->calls().state().error.value_or(QString()).toStdString()
                                     << " / "
                                     << borisTab->calls().state().error.value_or(QString()).toStdString();
        EXPECT_EQ(std::get<CallState::Connected>(annaTab->calls().state().phase).startedAt,
                  std::get<CallState::Connected>(borisTab->calls().state().phase).startedAt);
        // She sees Борис's picture and her window says there is no camera; he gets no picture from her.
        const auto seesPeer = [](AccountTab* tab) {
            const auto* source = dynamic_cast<CallVideoFrameSource*>(tab->calls().remoteVideoSource().get());
            return source && !source->latestImage().isNull();
        };
        EXPECT_TRUE(waitUntil([&] { return seesPeer(annaTab); }, 20000));
        EXPECT_EQ(borisTab->calls().remoteVideoSource(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return callButton(annaTab, CallControl::Kind::Camera) != nullptr; }));
        EXPECT_EQ(callButton(annaTab, CallControl::Kind::Camera)->title(), u"Нет камеры"_s);

        ASSERT_NE(callButton(annaTab, CallControl::Kind::End), nullptr);
        callButton(annaTab, CallControl::Kind::End)->click();
        const auto bothOver = [&] {
            return !annaTab->calls().state().is<CallState::Connected>() &&
                   !borisTab->calls().state().is<CallState::Connected>() &&
                   (annaTab->calls().state().is<CallState::Idle>() ||
                    annaTab->calls().state().is<CallState::Terminal>()) &&
                   (borisTab->calls().state().is<CallState::Idle>() ||
                    borisTab->calls().state().is<CallState::Terminal>());
        };
        ASSERT_TRUE(advanceUntil(bothOver));
        for (AccountTab* tab : {annaTab, borisTab}) {
            if (tab->calls().state().is<CallState::Terminal>()) {
                tab->calls().dismissTerminal();
            }
        }
        EXPECT_TRUE(annaTab->calls().state().is<CallState::Idle>());
        EXPECT_TRUE(borisTab->calls().state().is<CallState::Idle>());
    }

    CallRoundButton* callButton(AccountTab* tab, CallControl::Kind kind) const {
        CallWindow* window = application->callWindows().window(tab->id());
        return window ? window->view()->controlBar()->button(kind) : nullptr;
    }
};

TEST_F(ChatEndToEndTest, MessageReachesTheListARequestIsDecidedFromTheChatAndACallIsAnsweredAndEnded) {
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

    ASSERT_NO_FATAL_FAILURE(annaSendsAMessage(annaTab, borisID));

    ChatWorkspaceView* borisChats = nullptr;
    ASSERT_NO_FATAL_FAILURE(borisSeesTheMessage(borisTab, annaID, borisChats));

    ASSERT_NO_FATAL_FAILURE(borisApprovesFromTheChat(borisTab, annaTab, borisChats));

    // Анна's computer has no camera: her video call goes on without sending a picture.
    environment->tabCameras().setAbsent(annaTab->title(), true);

    QToolButton* video = nullptr;
    ASSERT_NO_FATAL_FAILURE(annaCallsBoris(annaTab, borisTab, annaID, video));

    ASSERT_NO_FATAL_FAILURE(borisAnswersAndAnnaHangsUp(annaTab, borisTab));
    EXPECT_TRUE(advanceUntil([&] { return video->isEnabled(); })) << "a new call can be placed";
}

} // namespace
