// The chats section hands the application's attachment views to the open conversation's pane.

#include "RootViewFixture.h"

#include "ChatStoreFixture.h"

#include "chat/pane/ChatBubbleMediaFactory.h"
#include "chat/ui/ChatWorkspaceView.h"
#include "screens/EncryptedChatsView.h"

#include <QPushButton>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

// Opening a conversation that holds an attachment must lead the chats section to the media factory
// given in the session services. The factory here notes the blob ID of each manifest it is asked
// for and answers with a bare widget. The fixture passes it in through SessionFactory; the test
// then signs in, unlocks the chats, puts a voice message into the tab's store and selects its
// peer, after which the noted IDs tell whether the request arrived.
class RecordingMediaFactory final : public ChatBubbleMediaFactory {
public:
    QWidget* createMediaView(const ChatBubbleMedia& media, QWidget* parent) override {
        made.append(media.manifest.blobID());
        auto* view = new QWidget(parent);
        view->setMinimumSize(100, 30);
        return view;
    }
    QList<QUuid> made;
};

class ChatSectionMediaTest : public RootViewFixture {
protected:
    // Swaps the factory before the test body signs in, so the tab is built with the recording
    // factory. The media member's initializer runs before this body although it is declared
    // further down, so the pointer is already set here.
    ChatSectionMediaTest() {
        SessionFactory::Services withMedia = services();
        withMedia.bubbleMedia = media;
        factory = SessionFactory(withMedia);
    }
    [[nodiscard]] EncryptedChatsView* chats() const {
        return qobject_cast<EncryptedChatsView*>(view->detail());
    }

    std::shared_ptr<RecordingMediaFactory> media = std::make_shared<RecordingMediaFactory>();
};

TEST_F(ChatSectionMediaTest, AttachmentsOfTheOpenConversationAreMadeByTheApplicationsViews) {
    signedInTab(anna);
    EXPECT_EQ(tab->bubbleMedia(), media);
    tab->ui().setSection(QStringLiteral("Чаты"));
    showRoot();
    ASSERT_NE(chats(), nullptr);
    chats()->unlockButton()->click();
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    ASSERT_TRUE(waitUntil([&] { return chats()->workspace() != nullptr; }));

    const QUuid borisID = QUuid::fromString(boris.id);
    const ChatE2EE::AttachmentManifest voice(
        QUuid::createUuid(), ChatE2EE::AttachmentKind::Voice, ChatCrypto::SecretBytes(QByteArray(32, '\x01')),
        QByteArray(32, '\x02'), 3, 3, 1, std::nullopt, std::nullopt, 2000);
    ChatDisplayedMessage message;
    message.id = QUuid::createUuid();
    message.sentAt = QStringLiteral("2025-03-05T10:00:00Z");
    message.sequence = 1;
    message.attachments = {voice};
    ChatStore& store = tab->chatStore();
    ChatStoreTestPeer::setPeers(store, {ChatPeer{borisID, QStringLiteral("Борис"), QStringLiteral("#b"), 1}});
    ChatStoreTestPeer::setMessages(store, {{borisID, {message}}});
    ChatStoreTestPeer::setSelectedPeerID(store, borisID);

    // The view may be made after the selection call returns, hence the wait. Comparing the whole
    // list also catches a second view made for the same voice message by then.
    ASSERT_TRUE(waitUntil([&] { return !media->made.isEmpty(); }));
    EXPECT_EQ(media->made, QList<QUuid>{voice.blobID()});
}

} // namespace
