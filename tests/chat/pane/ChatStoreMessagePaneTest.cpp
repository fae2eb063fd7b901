// The pane mounted as the workspace mounts it: over a real chat store and its account session.

#include "chat/pane/ChatMessagePane.h"
#include "chat/pane/ChatStoreMessagePaneSource.h"
#include "chat/pane/ChatTimelineRow.h"
#include "chat/workspace/ChatWorkspaceState.h"

#include "ChatStoreFixture.h"
#include "PaneTestMessages.h"

#include <QSignalSpy>

namespace {

class ChatStoreMessagePaneTest : public ChatStoreFixture {};

TEST_F(ChatStoreMessagePaneTest, ShowsTheOpenConversationMarksItReadAndKeepsRowsAcrossARefresh) {
    ChatStoreClient& a = client(alice);
    ChatStore& store = *a.store;
    const QUuid peer = QUuid::fromString(bob.id);
    Peer::setMessages(store, {{peer, PaneTestMessages::conversation(1, 40)}});
    Peer::setSelectedPeerID(store, peer);

    ChatWorkspaceState state;
    ChatMessagePane pane(&store, &state);
    pane.resize(640, 480);
    pane.show();
    QCoreApplication::processEvents();

    ASSERT_EQ(pane.rowKeys().size(), 40);
    EXPECT_EQ(state.unreadBoundaryID(), PaneTestMessages::messageID(1));
    const qint64 read = store.readSequence(peer);
    EXPECT_GT(read, 1); // the first screen is read
    EXPECT_LT(read, 40);

    // A refresh that hands the same messages back as a new list keeps every built row.
    ChatTimelineRow* first = pane.rowWidget(PaneTestMessages::key(1));
    ASSERT_NE(first, nullptr);
    Peer::setMessages(store, {{peer, PaneTestMessages::conversation(1, 40)}});
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.rowWidget(PaneTestMessages::key(1)), first);

    // Another conversation selected: its rows replace the old ones.
    const QUuid other = QUuid::createUuid();
    auto messages = store.messages();
    messages.insert(other, {PaneTestMessages::message(500)});
    Peer::setMessages(store, messages);
    Peer::setSelectedPeerID(store, other);
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.rowKeys(), QStringList{PaneTestMessages::key(500)});
    EXPECT_EQ(state.positionedPeerID(), other);
}

TEST_F(ChatStoreMessagePaneTest, ANewAccountSnapshotIsARequestChange) {
    ChatStoreClient& a = client(alice);
    ChatStoreMessagePaneSource source(a.store.get());
    QSignalSpy requests(&source, &ChatMessagePaneSource::requestsChanged);
    const auto refreshed = run(a.session->refresh());
    ASSERT_TRUE(refreshed.ok());
    EXPECT_GE(requests.size(), 1);
}

} // namespace
