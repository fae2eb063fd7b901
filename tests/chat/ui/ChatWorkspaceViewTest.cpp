// The chat section over a real account tab: the lock, the workspace it opens, and the workspace's
// list, header and call buttons over the tab's store.

#include "RootViewFixture.h"

#include "ChatCaptureRig.h"
#include "ChatStoreFixture.h"

#include "chat/compose/ui/ChatComposerView.h"
#include "chat/pairing/ui/ChatPairingRequiredView.h"
#include "chat/ui/ChatConversationHeaderView.h"
#include "chat/ui/ChatConversationListView.h"
#include "chat/ui/ChatDecisionDialog.h"
#include "chat/ui/ChatGlobalSearchView.h"
#include "chat/ui/ChatWorkspaceView.h"
#include "chat/workspace/ChatConversationHeader.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "screens/EncryptedChatsView.h"
#include "ui/ElidedLabel.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

// These tests follow the chat section from its lock to a working workspace, over a real account
// tab whose store is changed directly through ChatStoreTestPeer. One group goes through the
// section itself, unlocking with the browser step, and checks what happens when the workspace goes
// away or out of sight. Another unlocks the tab first and builds a ChatWorkspaceView on its own
// with pointers to the tab's objects. The store, the gate and the media capture are shared by tab
// and workspace, so a change in one place must show in the other. Fixtures that need special
// services replace the session factory in their constructor, before the tab is made.
const QString kChatsSection = QStringLiteral("Чаты");

class ChatWorkspaceViewTest : public RootViewFixture {
protected:
    [[nodiscard]] EncryptedChatsView* chats() const {
        return qobject_cast<EncryptedChatsView*>(view->detail());
    }
};

TEST_F(ChatWorkspaceViewTest, LockThenWorkspaceThenLockPurgesOnceAndDestroysTheWorkspace) {
    signedInTab(anna);
    tab->ui().setSection(kChatsSection);
    showRoot();
    ASSERT_NE(chats(), nullptr);
    EXPECT_TRUE(chats()->showsLockScreen());
    EXPECT_EQ(chats()->workspace(), nullptr);
    // The spy starts before the first unlock, so its count covers the whole test: the lock adds
    // one, and unlocking again must leave it at one.
    QSignalSpy purges(&tab->chatStore(), &ChatStore::plaintextPurged);

    chats()->unlockButton()->click();
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    ASSERT_TRUE(waitUntil([&] { return chats()->workspace() != nullptr; }));
    // A QPointer turns null when its object is destroyed, which is how the test can tell a deleted
    // workspace from a hidden one.
    QPointer<ChatWorkspaceView> first = chats()->workspace();
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(chats()->showsLockScreen());
    // Leaves a mark in the first workspace's state; the second workspace is later checked for not
    // having it.
    first->state().setShowsSearch(true);
    first->state().setRequestDecision(ChatRequestDecision{QUuid::createUuid(), ApprovalStatus::Approved});
    QPointer<QDialog> dialog = first->decisionDialog();
    ASSERT_TRUE(dialog->isVisible());

    tab->chatGate().lock();
    // Either outcome is accepted, since the dialog may be destroyed at once or just hidden until
    // its deletion is carried out.
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible()) << "no confirmation outlives the lock";
    EXPECT_TRUE(chats()->showsLockScreen());
    EXPECT_EQ(chats()->workspace(), nullptr);
    EXPECT_EQ(purges.count(), 1);
    // Objects given to deleteLater go away when their deferred delete event is handled. Sending
    // those events here makes the check below independent of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the workspace is destroyed, not kept hidden";

    chats()->unlockButton()->click();
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    ASSERT_TRUE(waitUntil([&] { return chats()->workspace() != nullptr; }));
    EXPECT_FALSE(chats()->workspace()->state().showsSearch()) << "a new workspace starts afresh";
    EXPECT_EQ(purges.count(), 1);
}

TEST_F(ChatWorkspaceViewTest, PairingRequiredReplacesTheWorkspaceUntilTheStoreClearsIt) {
    signedInTab(anna);
    tab->ui().setSection(kChatsSection);
    showRoot();
    chats()->unlockButton()->click();
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    ASSERT_TRUE(waitUntil([&] { return chats()->workspace() != nullptr; }));

    // The view is checked right after the call, without a wait: the section must swap the
    // workspace for the pairing view while the store's change is being announced, and back again
    // in the same way.
    ChatStoreTestPeer::setPairingRequired(tab->chatStore(), true);
    EXPECT_EQ(chats()->workspace(), nullptr);
    ASSERT_NE(chats()->pairingView(), nullptr);
    EXPECT_TRUE(chats()->pairingView()->isVisible());

    ChatStoreTestPeer::setPairingRequired(tab->chatStore(), false);
    EXPECT_EQ(chats()->pairingView(), nullptr);
    ASSERT_NE(chats()->workspace(), nullptr);
    EXPECT_TRUE(chats()->workspace()->isVisible());
}

// The tab's capture runs over fake devices, so a voice message really records.
class ChatWorkspaceLeavingTest : public ChatWorkspaceViewTest {
protected:
    // The lambda uses rig and drafts, which are declared below, but it runs when a tab asks for
    // its capture, after the fixture is fully built. The drafts go into a temporary folder that is
    // removed with the fixture.
    ChatWorkspaceLeavingTest() {
        SessionFactory::Services withCapture = services();
        withCapture.chatMediaCaptureFactory = [this] {
            return std::make_unique<ChatMediaCapture>(rig.environment(drafts.path()));
        };
        factory = SessionFactory(withCapture);
    }
    // Drops recordings and attachments while the fake devices and the drafts folder still exist,
    // as these members are destroyed before those of the base fixture. The tab is null if the test
    // ended before signing in.
    void TearDown() override {
        if (tab) {
            tab->chatState().media().discardAll();
        }
        ChatWorkspaceViewTest::TearDown();
    }

    // Can be called with the chats locked or already open, and does the browser step just for the
    // locked case. A failed ASSERT leaves this helper but not the calling test, which goes on to
    // its next line.
    void openChats() {
        tab->ui().setSection(kChatsSection);
        ASSERT_NE(chats(), nullptr);
        if (chats()->showsLockScreen()) {
            chats()->unlockButton()->click();
            ASSERT_TRUE(confirmBrowserStep(anna.id));
        }
        ASSERT_TRUE(waitUntil([&] { return chats()->workspace() != nullptr; }));
    }
    // A pending file with a real draft behind it.
    QString attachFile() {
        ChatMediaCapture& capture = tab->chatState().media();
        const QUrl url = capture.draftsFolder().draftURL(QStringLiteral("bin"));
        // Ten bytes are written because the attachment below states a size of 10. The path is
        // returned so that the test can see whether the draft is still on disk after the
        // attachment list has been emptied.
        capture_fakes::writeBytes(url.toLocalFile(), 10);
        capture.appendAttachment(ChatPendingAttachment{
            QUuid::createUuid(), ChatPendingMediaKind::file, url, QStringLiteral("a.bin"),
            QStringLiteral("application/octet-stream"), 10, std::nullopt});
        return url.toLocalFile();
    }

    QTemporaryDir drafts;
    capture_fakes::CaptureRig rig;
};

TEST_F(ChatWorkspaceLeavingTest, LeavingTheSectionWhileAVoiceMessageRecordsDiscardsItWithTheAttachments) {
    signedInTab(anna);
    showRoot();
    openChats();
    ChatMediaCapture& capture = tab->chatState().media();
    const QString file = attachFile();
    testing_support::run(capture.toggleVoice());
    ASSERT_TRUE(capture.isRecordingVoice());

    tab->ui().setSection(QStringLiteral("Заявки"));
    EXPECT_FALSE(capture.isRecordingVoice()) << "no microphone runs with nothing on screen";
    // The arbiter records who holds the microphone in a chat. An owner left behind would mean that
    // the recording was dropped without giving the device back.
    EXPECT_FALSE(rig.arbiter.chatOwnerID().has_value());
    EXPECT_TRUE(capture.attachments().isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ChatWorkspaceLeavingTest, PairingRequiredWhileACircleRecordsDiscardsIt) {
    signedInTab(anna);
    showRoot();
    openChats();
    ChatMediaCapture& capture = tab->chatState().media();
    const QString file = attachFile();
    testing_support::run(capture.startVideoCircle());
    // The circle is started over the fake camera and may need several turns of the event loop
    // before it counts as recording.
    ASSERT_TRUE(waitUntil([&] { return capture.isRecordingVideo(); }));

    // The chats stay open: only the workspace going away ends the circle.
    ChatStoreTestPeer::setPairingRequired(tab->chatStore(), true);
    ASSERT_EQ(chats()->workspace(), nullptr);
    ASSERT_TRUE(tab->chatGate().isUnlocked());
    // Stopping the camera also takes time, so the test waits for both the recording flag and the
    // capture session to be gone. The attachments and the draft are checked afterwards.
    EXPECT_TRUE(
        waitUntil([&] { return !capture.isRecordingVideo() && capture.captureSession() == nullptr; }));
    EXPECT_TRUE(capture.attachments().isEmpty());
    EXPECT_FALSE(QFile::exists(file));
    ChatStoreTestPeer::setPairingRequired(tab->chatStore(), false);
}

TEST_F(ChatWorkspaceLeavingTest, HiddenWithOnlyPendingAttachmentsTheWorkspaceKeepsThem) {
    signedInTab(anna);
    showRoot();
    openChats();
    const QString file = attachFile();

    // As when another account tab is shown: the chats stay open, the workspace goes out of sight.
    chats()->hide();
    // The workspace still exists here and is merely not visible, unlike in the pairing and lock
    // cases, where the section drops it. Pending attachments alone must survive this.
    EXPECT_FALSE(chats()->workspace()->isVisible());
    chats()->show();
    EXPECT_EQ(tab->chatState().media().attachments().size(), 1);
    EXPECT_TRUE(QFile::exists(file));

    // With a recording under way the same hiding discards both.
    testing_support::run(tab->chatState().media().toggleVoice());
    ASSERT_TRUE(tab->chatState().media().isRecordingVoice());
    chats()->hide();
    EXPECT_FALSE(tab->chatState().media().isRecordingVoice());
    EXPECT_TRUE(tab->chatState().media().attachments().isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

// Records the order of the capture's discard and the call's start.
class JournalStarter final : public ChatCallStarter {
public:
    // The starter keeps a reference to the caller's list, so the list must live longer than the
    // starter.
    explicit JournalStarter(QStringList& journal)
        : m_journal(journal) {}
    // Nothing is awaited, and a QCoro task begins running when it is called, so the line is in the
    // journal by the time the click returns. The parameters are values, as a coroutine may outlive
    // its caller's arguments. The three texts are filled in by one arg call, so a percent sign in
    // a name is not taken for a placeholder.
    QCoro::Task<void> startOutgoing(QUuid peerID, QString peerName, CallState::Media media) override {
        m_journal << QStringLiteral("start %1 %2 %3")
                         .arg(peerID.toString(QUuid::WithoutBraces), peerName,
                              media == CallState::Media::Video ? QStringLiteral("video")
                                                               : QStringLiteral("audio"));
        co_return;
    }

private:
    QStringList& m_journal;
};

class ChatWorkspaceOverTabTest : public ChatWorkspaceViewTest {
protected:
    void SetUp() override {
        signedInTab(anna);
        // The chats are opened before the workspace is built, as the workspace stands here without
        // the section that would otherwise show the lock.
        ASSERT_TRUE(unlockChats(*tab, anna.id));
        ChatWorkspaceView::Services services;
        services.store = &tab->chatStore();
        services.session = &tab->session();
        services.gate = &tab->chatGate();
        services.tabChat = &tab->chatState();
        services.clock = &clock;
        services.calls = &tab->calls();
        services.callStarter = std::make_shared<JournalStarter>(journal);
        workspace = std::make_unique<ChatWorkspaceView>(services);
        workspace->resize(1000, 640);
        // The discard signal and the call starter write to the same journal, which makes their
        // relative order visible.
        QObject::connect(&tab->chatState().media(), &ChatMediaCapture::discarded,
                         [this] { journal << QStringLiteral("discard"); });
    }

    // The workspace goes first because it holds plain pointers to the tab's store, session, gate
    // and calls; the base fixture is torn down after it.
    void TearDown() override {
        workspace.reset();
        ChatWorkspaceViewTest::TearDown();
    }

    // Fills the list with two peers, the second with markup in the name to show that names are
    // displayed as plain text. Unread messages are set for the first peer alone, so the second row
    // has no marker.
    void setConversations() {
        ChatStore& store = tab->chatStore();
        ChatStoreTestPeer::setPeers(
            store, {ChatPeer{QUuid::fromString(boris.id), QStringLiteral("Борис"), QStringLiteral("#b"), 7},
                    ChatPeer{mallory, QStringLiteral("<img src=x>Мэллори"), QStringLiteral("#m"), 2}});
        ChatStoreTestPeer::setUnreadCounts(store, {{QUuid::fromString(boris.id), 2}});
    }

    [[nodiscard]] ChatConversationListView* list() const { return workspace->conversationList(); }

    const QUuid mallory = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-00000000000c");
    QStringList journal;
    std::unique_ptr<ChatWorkspaceView> workspace;
};

TEST_F(ChatWorkspaceOverTabTest, AFailureWithNoConversationOpenShowsInTheListColumn) {
    workspace->show();
    // The error is set once and stays in the store for the whole test. What changes is where it is
    // shown: in the list column, then hidden there while a conversation is open, then in the list
    // column again.
    ChatStoreTestPeer::setError(tab->chatStore(), QStringLiteral("Не удалось загрузить чаты."));
    EXPECT_TRUE(list()->errorLine()->isVisible());
    EXPECT_EQ(list()->errorLine()->text(), QStringLiteral("Не удалось загрузить чаты."));
    EXPECT_FALSE(workspace->showsConversation());

    setConversations();
    ChatStoreTestPeer::setSelectedPeerID(tab->chatStore(), QUuid::fromString(boris.id));
    EXPECT_TRUE(workspace->showsConversation());
    EXPECT_FALSE(list()->errorLine()->isVisible()) << "the composer shows it while a conversation is open";

    // The open conversation leaves the list: the placeholder and the list's line are back.
    ChatStoreTestPeer::setPeers(tab->chatStore(), {});
    EXPECT_FALSE(workspace->showsConversation());
    EXPECT_TRUE(list()->errorLine()->isVisible());
}

TEST_F(ChatWorkspaceOverTabTest, ListShowsTheStoreAndHeaderTheOpenConversation) {
    workspace->show();
    setConversations();
    ASSERT_EQ(list()->list()->count(), 2);
    EXPECT_EQ(list()->rowView(0)->title()->text(), QStringLiteral("Борис"));
    EXPECT_EQ(list()->rowView(0)->marker()->text(), QStringLiteral("2"));
    EXPECT_EQ(list()->rowView(1)->title()->text(), QStringLiteral("<img src=x>Мэллори"));
    EXPECT_FALSE(list()->rowView(1)->marker()->isVisible());

    ChatStoreTestPeer::setSelectedPeerID(tab->chatStore(), mallory);
    EXPECT_EQ(list()->list()->currentRow(), 1);
    EXPECT_EQ(workspace->header()->title()->text(), QStringLiteral("<img src=x>Мэллори"));
    // There is no safety number for this peer yet, so the header hides the line instead of showing
    // an empty one.
    EXPECT_FALSE(workspace->header()->safetyNumber()->isVisible());

    // The number has 64 characters and the header shows the first 16 followed by an ellipsis, so
    // the expected text is the prefix, sixteen letters and the character U+2026.
    const QString number = QString(64, QLatin1Char('a'));
    ChatStoreTestPeer::setSafetyNumbers(tab->chatStore(), {{mallory, number}});
    EXPECT_TRUE(workspace->header()->safetyNumber()->isVisible()) << "appears without reopening";
    EXPECT_EQ(workspace->header()->safetyNumber()->text(),
              QStringLiteral("Safety number: ") + QString(16, QLatin1Char('a')) + QChar(0x2026));

    ChatStoreTestPeer::setRootWarning(tab->chatStore(), QStringLiteral("<b>Ключ</b> изменился"));
    EXPECT_TRUE(workspace->rootWarning()->isVisible());
    // With plain text the tags in the warning appear as typed. An automatic format could take the
    // same string for rich text.
    EXPECT_EQ(workspace->rootWarning()->textFormat(), Qt::PlainText);
    EXPECT_EQ(workspace->messagePane()->objectName(), QStringLiteral("messagePanePlaceholder"));
}

TEST_F(ChatWorkspaceOverTabTest, ACallClickDiscardsTheCaptureThenStartsTheCall) {
    workspace->show();
    setConversations();
    ChatStoreTestPeer::setSelectedPeerID(tab->chatStore(), QUuid::fromString(boris.id));
    ASSERT_TRUE(workspace->header()->videoCallButton()->isEnabled());

    // Two clicks must give four entries, each discard ahead of its start. Nothing is being
    // recorded here, so the discard is seen to happen on every call click and not just when there
    // is something to drop.
    workspace->header()->videoCallButton()->click();
    workspace->header()->audioCallButton()->click();
    const QString id = QUuid::fromString(boris.id).toString(QUuid::WithoutBraces);
    EXPECT_EQ(journal,
              (QStringList{QStringLiteral("discard"), QStringLiteral("start %1 Борис video").arg(id),
                           QStringLiteral("discard"), QStringLiteral("start %1 Борис audio").arg(id)}));
}

TEST_F(ChatWorkspaceOverTabTest, ChoosingARowAsksTheStoreAndTheSheetForAnotherDeviceFollowsItsFlag) {
    workspace->show();
    setConversations();
    ChatStoreTestPeer::setSelectedPeerID(tab->chatStore(), QUuid::fromString(boris.id));
    list()->list()->setFocus();
    // Борис is in row 0, so one press of Down reaches row 1, the second peer. The row does not
    // select by itself but asks the store, which may answer later, hence the wait.
    QTest::keyClick(list()->list(), Qt::Key_Down);
    EXPECT_TRUE(waitUntil([&] { return tab->chatStore().selectedPeerID() == mallory; }));

    list()->connectDeviceButton()->click();
    EXPECT_TRUE(workspace->state().showingPairing());
    QDialog* sheet = workspace->findChild<QDialog*>(QString(), Qt::FindDirectChildrenOnly);
    // The workspace can own more than one dialog, so the search goes on until a visible one is
    // found and replaces the first guess. That one is the pairing sheet, as the click has just
    // raised its flag.
    ASSERT_TRUE(waitUntil([&] {
        for (QDialog* dialog : workspace->findChildren<QDialog*>()) {
            if (dialog->isVisible()) {
                sheet = dialog;
                return true;
            }
        }
        return false;
    }));
    // Closing the sheet from its own side must lower the flag too; otherwise the state would still
    // claim that the sheet is open.
    sheet->reject();
    EXPECT_FALSE(workspace->state().showingPairing());
}

TEST_F(ChatWorkspaceOverTabTest, APasteAnywhereInTheWorkspaceImportsTheClipboardsImage) {
    workspace->show();
    workspace->activateWindow();
    // Key presses reach the focused widget reliably once the window is active, and the window
    // system may grant that late.
    ASSERT_TRUE(QTest::qWaitForWindowActive(workspace.get()));
    setConversations();
    ChatStoreTestPeer::setSelectedPeerID(tab->chatStore(), QUuid::fromString(boris.id));
    ChatMediaCapture& capture = tab->chatState().media();
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QGuiApplication::clipboard()->setImage(picture);

    // The focus is put on the conversation list, away from the composer, to show that the paste is
    // handled by the workspace as a whole.
    list()->list()->setFocus();
    QTest::keyClick(list()->list(), Qt::Key_V, Qt::ControlModifier);
    // The import finishes later than the key press. The picture came from the clipboard without a
    // file name, so the attachment gets the name checked below.
    ASSERT_TRUE(waitUntil([&] { return capture.attachments().size() == 1; }));
    EXPECT_EQ(capture.attachments().at(0).filename, QStringLiteral("image.jpg"));

    // Without an image the capture says so in the conversation's error line.
    QGuiApplication::clipboard()->setText(QStringLiteral("просто текст"));
    QTest::keyClick(list()->list(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(capture.error(), QStringLiteral("В буфере обмена нет изображения."));
    EXPECT_EQ(workspace->composerView()->errorLabel()->text(),
              QStringLiteral("В буфере обмена нет изображения."));

    // A text field keeps its own paste.
    capture.setError(std::nullopt);
    QLineEdit* search = workspace->globalSearch()->field();
    search->setFocus();
    QTest::keyClick(search, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(search->text(), QStringLiteral("просто текст"));
    EXPECT_FALSE(capture.error().has_value());
    EXPECT_EQ(capture.attachments().size(), 1);
    // The imported picture left a draft, which is dropped while the tab is still there.
    capture.discardAll();
}

// The tab's desktop opener answers as told.
class ChatWorkspaceOpenFileTest : public ChatWorkspaceOverTabTest {
protected:
    ChatWorkspaceOpenFileTest() {
        SessionFactory::Services withOpener = services();
        // The answer is read from desktopOpens at the time of the call, so one test can let an
        // attempt fail and the next succeed without building a new tab.
        withOpener.openFile = [this](const QUrl& file) {
            opened.append(file);
            return desktopOpens;
        };
        factory = SessionFactory(withOpener);
    }

    bool desktopOpens = false;
    QList<QUrl> opened;
};

TEST_F(ChatWorkspaceOpenFileTest, AFileTheDesktopCannotOpenSaysSoUntilAFileOpens) {
    workspace->show();
    setConversations();
    ChatStoreTestPeer::setSelectedPeerID(tab->chatStore(), QUuid::fromString(boris.id));
    QLabel* error = workspace->composerView()->errorLabel();
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/report.xyz"));
    // Every path that opens a received or pending file (the pane, the chips, the materials) goes
    // through the store's opener.
    ASSERT_TRUE(tab->chatStore().environment().openFile);

    tab->chatStore().environment().openFile(file);
    // The file handed to the store's opener has to arrive at the application's opener unchanged,
    // and once.
    EXPECT_EQ(opened, QList<QUrl>{file});
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Не удалось открыть файл."));

    desktopOpens = true;
    tab->chatStore().environment().openFile(file);
    EXPECT_FALSE(error->isVisible()) << "the next file that opens clears it";

    // A failure of another kind is not this opener's to clear.
    tab->chatState().media().setError(QStringLiteral("Камера или микрофон недоступны."));
    tab->chatStore().environment().openFile(file);
    EXPECT_EQ(error->text(), QStringLiteral("Камера или микрофон недоступны."));
}

} // namespace
