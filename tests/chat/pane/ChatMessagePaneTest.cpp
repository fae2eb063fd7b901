#include "chat/pane/ChatJumpButton.h"
#include "chat/pane/ChatMessageBubble.h"
#include "chat/pane/ChatMessagePane.h"
#include "chat/pane/ChatRichTextView.h"
#include "chat/pane/ChatTimelineRow.h"
#include "chat/pane/ChatTimelineSeparators.h"
#include "chat/workspace/ChatWorkspaceState.h"

#include "FakeMessagePaneSource.h"
#include "PaneTestMessages.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QAbstractButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace PaneTestMessages;

namespace {

class ChatMessagePaneTest : public ::testing::Test {
protected:
    void open(QList<ChatDisplayedMessage> messages, qint64 readSequence, bool hasOlder = false) {
        source.current.selectedPeerID = peerID();
        source.current.messages = std::move(messages);
        source.current.readSequence = readSequence;
        source.current.hasOlderMessages = hasOlder;
        pane = std::make_unique<ChatMessagePane>(&source, &state);
        pane->resize(640, 480);
        pane->show();
        settle();
    }

    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    void append(const ChatDisplayedMessage& message) {
        source.current.messages.append(message); // detaches: a new list, as after a page
        source.publish();
        settle();
    }

    [[nodiscard]] int scroll() const { return pane->verticalScrollBar()->value(); }
    [[nodiscard]] int maximum() const { return pane->verticalScrollBar()->maximum(); }

    [[nodiscard]] ChatMessageBubble* bubble(int n) const {
        ChatTimelineRow* row = pane->rowWidget(key(n));
        return row ? row->bubble() : nullptr;
    }

    // The bubble's frame in the visible area's coordinates.
    [[nodiscard]] QRect frameOf(int n) const {
        ChatMessageBubble* b = bubble(n);
        if (!b) {
            return {};
        }
        return QRect(b->frame()->mapTo(pane->viewport(), QPoint(0, 0)), b->frame()->size());
    }

    [[nodiscard]] static QLabel* firstTextLabel(ChatMessageBubble* b) {
        return b ? b->textView()->findChild<QLabel*>() : nullptr;
    }

    FakeMessagePaneSource source;
    ChatWorkspaceState state;
    std::unique_ptr<ChatMessagePane> pane;
};

TEST_F(ChatMessagePaneTest, RefreshKeepsEveryRowAndTheSelectionInIt) {
    open(conversation(1, 30), 30);
    ChatMessageBubble* last = bubble(30);
    ASSERT_NE(last, nullptr);
    QLabel* label = firstTextLabel(last);
    ASSERT_NE(label, nullptr);
    label->setSelection(0, 9);
    ASSERT_TRUE(label->hasSelectedText());

    // A refresh that changes nothing, then one that brings a message: neither touches kept rows.
    source.publish();
    settle();
    append(message(31));

    EXPECT_EQ(bubble(30), last);
    EXPECT_EQ(firstTextLabel(last), label);
    EXPECT_TRUE(label->hasSelectedText());
    EXPECT_EQ(label->selectedText(), QStringLiteral("Сообщение"));
}

TEST_F(ChatMessagePaneTest, ARowWithSelectedTextStaysWhileScrolledAway) {
    open(conversation(1, 300), 0); // opens at the top
    QLabel* label = firstTextLabel(bubble(1));
    ASSERT_NE(label, nullptr);
    label->setSelection(0, 9);
    QTest::keyClick(pane.get(), Qt::Key_End);
    settle();
    EXPECT_EQ(firstTextLabel(bubble(1)), label);
    EXPECT_TRUE(label->hasSelectedText());
    EXPECT_EQ(bubble(2), nullptr); // its neighbours went
}

TEST_F(ChatMessagePaneTest, OnlyInsertedAndRemovedRowsAreCreatedOrDestroyed) {
    open(conversation(1, 12), 12);
    QHash<int, ChatMessageBubble*> before;
    for (int n = 1; n <= 12; ++n) {
        before.insert(n, bubble(n));
    }
    ASSERT_NE(before.value(6), nullptr);
    QPointer<ChatMessageBubble> removed = before.value(6);

    auto messages = source.current.messages;
    messages.removeAt(5);                                        // message 6 goes
    messages.insert(8, message(100, QStringLiteral("вставка"))); // dated later: sorts to the end
    source.current.messages = messages;
    source.publish();
    settle();

    EXPECT_TRUE(removed.isNull());
    for (int n = 1; n <= 12; ++n) {
        if (n != 6 && before.value(n)) {
            EXPECT_EQ(bubble(n), before.value(n)) << n;
        }
    }
    EXPECT_NE(bubble(100), nullptr);
    EXPECT_EQ(pane->rowKeys().size(), 12);
    EXPECT_EQ(pane->rowKeys().last(), key(100));
}

TEST_F(ChatMessagePaneTest, OpensAtTheFirstUnreadMessageWithTheLineAboveIt) {
    open(conversation(1, 60), 20);
    ASSERT_EQ(state.unreadBoundaryID(), messageID(21));
    EXPECT_EQ(frameOf(21).top(), 0); // the first unread bubble at the top edge
    ChatTimelineRow* row = pane->rowWidget(key(21));
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->unreadLine(), nullptr);
    EXPECT_LT(row->unreadLine()->mapTo(pane->viewport(), QPoint(0, 0)).y(), 0); // just out of view
    EXPECT_EQ(pane->rowWidget(key(22))->unreadLine(), nullptr);
    EXPECT_EQ(state.positionedPeerID(), peerID());
}

TEST_F(ChatMessagePaneTest, AnotherConversationOpenedWhileShownOpensAtItsOwnBoundary) {
    open(conversation(1, 30), 30);
    source.current.selectedPeerID = QUuid::createUuid();
    source.current.messages = conversation(101, 160);
    source.current.readSequence = 120;
    source.publish();
    settle();
    EXPECT_EQ(pane->rowKeys().size(), 60);
    EXPECT_EQ(state.unreadBoundaryID(), messageID(121));
    EXPECT_EQ(frameOf(121).top(), 0);
    ASSERT_NE(pane->rowWidget(key(121))->unreadLine(), nullptr);
    EXPECT_EQ(bubble(30), nullptr);
}

TEST_F(ChatMessagePaneTest, OpensAtTheBottomWhenEverythingIsRead) {
    open(conversation(1, 60), 60);
    EXPECT_FALSE(state.unreadBoundaryID().has_value());
    EXPECT_GT(maximum(), 0);
    EXPECT_EQ(scroll(), maximum());
    EXPECT_TRUE(state.isAtBottom());
    EXPECT_FALSE(pane->jumpButton()->isVisible());
}

TEST_F(ChatMessagePaneTest, ReadingMarksOnceWithTheGreatestVisibleSequence) {
    open(conversation(1, 60), 20);
    ASSERT_FALSE(source.marks.empty());
    // Whatever the number of layout reports, the marker only ever moves to the greatest visible one.
    const qint64 first = source.marks.front().second;
    EXPECT_GT(first, 21);
    for (const auto& [peer, through] : source.marks) {
        EXPECT_EQ(peer, peerID());
        EXPECT_EQ(through, first);
    }
    EXPECT_TRUE(frameOf(int(first)).intersects(pane->viewport()->rect()));
    EXPECT_FALSE(frameOf(int(first) + 1).intersects(pane->viewport()->rect()));
    // The line stays although reading moved the marker.
    EXPECT_EQ(state.unreadBoundaryID(), messageID(21));
}

TEST_F(ChatMessagePaneTest, AnOlderPageKeepsTheFormerlyOldestMessageAtTheTop) {
    open(conversation(101, 130), 130, true);
    source.onLoadOlder = [this] {
        auto older = conversation(61, 100);
        older.append(source.current.messages);
        source.current.messages = older;
        source.current.hasOlderMessages = false;
        source.publish();
    };
    pane->scrollToTop();
    settle();
    ASSERT_EQ(source.olderLoads.size(), 1);
    settle();
    EXPECT_EQ(pane->rowKeys().size(), 70);
    EXPECT_EQ(frameOf(101).top(), 0);
    EXPECT_GT(scroll(), 0);
    EXPECT_EQ(state.messagesWhileAway(), 0);
    EXPECT_FALSE(state.loadingOlderPeerID().has_value());
}

TEST_F(ChatMessagePaneTest, FollowsNewMessagesAtTheBottomAndCountsThemElsewhere) {
    open(conversation(1, 40), 40);
    append(message(41));
    EXPECT_EQ(scroll(), maximum());
    EXPECT_EQ(state.messagesWhileAway(), 0);

    pane->scrollToTop();
    settle();
    append(message(42));
    append(message(43));
    EXPECT_EQ(scroll(), 0);
    EXPECT_EQ(state.messagesWhileAway(), 2);
    ASSERT_TRUE(pane->jumpButton()->isVisible());
    EXPECT_EQ(pane->jumpButton()->accessibleName(), QStringLiteral("К последнему сообщению, новых: 2"));

    pane->jumpButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll() == maximum(); }, 3000));
    settle();
    EXPECT_EQ(state.messagesWhileAway(), 0);
    EXPECT_FALSE(pane->jumpButton()->isVisible());
}

TEST_F(ChatMessagePaneTest, AJumpCentresTheMessageAndIsConsumed) {
    open(conversation(1, 300), 300);
    state.setJumpToMessageID(messageID(150));
    EXPECT_FALSE(state.jumpToMessageID().has_value());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QRect frame = frameOf(150);
            return frame.isValid() && std::abs(frame.center().y() - pane->viewport()->height() / 2) <= 2;
        },
        3000));
    // Ten thousand rows are not built for it: only those near the view.
    EXPECT_LT(pane->builtRowCount(), 60);
}

TEST_F(ChatMessagePaneTest, KeysPageAndGoToEitherEnd) {
    open(conversation(1, 200), 200);
    const int bottom = scroll();
    QTest::keyClick(pane.get(), Qt::Key_PageUp);
    EXPECT_LT(scroll(), bottom);
    QTest::keyClick(pane.get(), Qt::Key_Home);
    EXPECT_EQ(scroll(), 0);
    QTest::keyClick(pane.get(), Qt::Key_PageDown);
    EXPECT_GT(scroll(), 0);
    QTest::keyClick(pane.get(), Qt::Key_End);
    EXPECT_EQ(scroll(), maximum());
}

TEST_F(ChatMessagePaneTest, TenThousandMessagesBuildOnlyTheRowsNearTheView) {
    open(conversation(1, 10000), 10000);
    EXPECT_EQ(pane->rowKeys().size(), 10000);
    EXPECT_LT(pane->builtRowCount(), 60);
    EXPECT_NE(bubble(10000), nullptr);
    EXPECT_EQ(bubble(1), nullptr);
    pane->scrollToTop();
    settle();
    EXPECT_NE(bubble(1), nullptr);
    EXPECT_EQ(bubble(10000), nullptr);
    EXPECT_LT(pane->builtRowCount(), 60);
}

TEST_F(ChatMessagePaneTest, DayHeadingsStandWhereTheDayChanges) {
    auto messages = conversation(1, 3);
    messages[2].sentAt = QStringLiteral("2025-03-06T09:00:00Z");
    open(messages, 3);
    ASSERT_NE(pane->rowWidget(key(1))->daySeparator(), nullptr);
    EXPECT_EQ(pane->rowWidget(key(1))->daySeparator()->heading(), QStringLiteral("05 March"));
    EXPECT_EQ(pane->rowWidget(key(2))->daySeparator(), nullptr);
    ASSERT_NE(pane->rowWidget(key(3))->daySeparator(), nullptr);
    EXPECT_EQ(pane->rowWidget(key(3))->daySeparator()->heading(), QStringLiteral("Today"));
}

// Rows leaving the view are made to show other messages: after every scroll step each built row shows
// exactly its own message, whatever the one it showed before looked like.
TEST_F(ChatMessagePaneTest, RowsShowTheirOwnMessageWhileScrollingBothWays) {
    constexpr int kCount = 240;
    QList<ChatDisplayedMessage> messages;
    for (int n = 1; n <= kCount; ++n) {
        const bool outgoing = n % 2 == 0;
        QString text = QStringLiteral("Сообщение %1").arg(n);
        if (n % 5 == 0) {
            text += QStringLiteral("\nвторая строка подлиннее, чтобы пузырь стал выше\nи третья");
        } else if (n % 17 == 0) {
            text = QStringLiteral("Код:\n```\nint x = %1;\n```").arg(n);
        }
        ChatDisplayedMessage m = message(n, text, outgoing);
        m.sentAt = base().addSecs(1200LL * n).toString(Qt::ISODate); // a few days
        if (n % 11 == 0) {
            m.replyTo = messageID(n - 3);
        }
        if (outgoing && n % 7 == 0) {
            m.deliveryState = ChatMessageDeliveryState::failed;
            m.failureMessage = QStringLiteral("Сеть недоступна %1").arg(n);
            m.sequence.reset();
        } else if (outgoing && n % 13 == 0) {
            m.deliveryState = ChatMessageDeliveryState::sending;
            m.sequence.reset();
        }
        messages.append(m);
    }
    open(messages, 120);

    const auto shown = [](QWidget* parent, const char* name) {
        const auto children = parent->findChildren<QWidget*>(QString::fromLatin1(name));
        return std::any_of(children.begin(), children.end(),
                           [parent](QWidget* child) { return child->isVisibleTo(parent); });
    };
    QHash<ChatMessageBubble*, QSet<int>> shownBy;
    const auto checkBuiltRows = [&] {
        QDate previousDay;
        for (int n = 1; n <= kCount; ++n) {
            const ChatDisplayedMessage& m = messages[n - 1];
            const QDate day =
                QDateTime::fromString(m.sentAt, Qt::ISODate).toTimeZone(source.timeZone()).date();
            const bool dayBegins = day != previousDay;
            previousDay = day;
            ChatTimelineRow* row = pane->rowWidget(key(n));
            if (!row) {
                continue;
            }
            SCOPED_TRACE(n);
            ChatMessageBubble* b = row->bubble();
            ASSERT_NE(b, nullptr);
            shownBy[b].insert(n);
            EXPECT_TRUE(row->isVisible());
            EXPECT_EQ(b->message().id, m.id);
            EXPECT_EQ(b->textView()->text(), *m.text);
            const auto labels = b->textView()->findChildren<QLabel*>();
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* label) {
                return label->isVisibleTo(b) &&
                       label->text().remove(QChar(0x200B)).contains(QString::number(n));
            }));
            EXPECT_EQ(shown(b, "chatCodeCopy"), n % 17 == 0 && n % 5 != 0);
            EXPECT_EQ(b->showsQuote(), m.replyTo.has_value());
            const bool failed = m.deliveryState == ChatMessageDeliveryState::failed;
            const bool sending = m.deliveryState == ChatMessageDeliveryState::sending;
            EXPECT_EQ(shown(b, "chatRetry"), failed);
            EXPECT_EQ(shown(b, "chatSending"), sending);
            EXPECT_EQ(shown(b, "chatReply"), !failed && !sending);
            // Own messages stand at the right edge, the friend's at the left.
            const QRect frame = b->frame()->geometry();
            if (m.outgoing) {
                EXPECT_EQ(frame.right(), b->width() - 1);
            } else {
                EXPECT_EQ(frame.left(), 0);
            }
            EXPECT_EQ(row->daySeparator() != nullptr, dayBegins);
            EXPECT_EQ(row->unreadLine() != nullptr, n == 121);
            EXPECT_EQ(row->height(), row->heightAt(row->width()));
        }
    };

    QScrollBar* bar = pane->verticalScrollBar();
    const int step = pane->viewport()->height() * 3 / 4;
    pane->scrollToTop();
    settle();
    checkBuiltRows();
    while (bar->value() < bar->maximum() && !::testing::Test::HasFailure()) {
        bar->setValue(bar->value() + step);
        settle();
        checkBuiltRows();
    }
    while (bar->value() > 0 && !::testing::Test::HasFailure()) {
        bar->setValue(bar->value() - step);
        settle();
        checkBuiltRows();
    }
    // The walk did show messages in rows that had shown others.
    EXPECT_TRUE(
        std::any_of(shownBy.cbegin(), shownBy.cend(), [](const QSet<int>& ns) { return ns.size() > 1; }));
}

// A far jump builds what shows at once and the rows around it in the turns after, so one frame never
// builds a whole band of rows.
TEST_F(ChatMessagePaneTest, AFarJumpBuildsTheRowsOnScreenFirstAndTheBandAfter) {
    open(conversation(1, 600), 0); // opens at the top
    QScrollBar* bar = pane->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const QRect view = pane->viewport()->rect();
    int onScreen = 0;
    for (int n = 1; n <= 600; ++n) {
        if (ChatTimelineRow* row = pane->rowWidget(key(n)); row && row->geometry().intersects(view)) {
            ++onScreen;
        }
    }
    EXPECT_GT(onScreen, 3);
    const int firstTurn = pane->builtRowCount();
    EXPECT_LE(firstTurn, onScreen + 4); // and a few around it
    settle();
    EXPECT_GT(pane->builtRowCount(), firstTurn + 10); // a screen above and below came after
    // Everything the view covers is a built row.
    const auto keys = pane->rowKeys();
    int covered = 0;
    for (const QString& k : keys) {
        if (ChatTimelineRow* row = pane->rowWidget(k); row && row->geometry().intersects(view)) {
            covered += row->geometry().intersected(view).height() + 10;
        }
    }
    EXPECT_GE(covered, view.height());
}

// The jump button keeps its drawn face between frames; a change of state or palette draws it anew.
TEST(ChatJumpButtonTest, ItsFaceFollowsPressAndPalette) {
    QWidget host;
    host.resize(80, 80);
    auto* button = new ChatJumpButton(&host);
    host.show();
    const auto face = [button] {
        QImage image(button->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        button->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    };
    const QImage up = face();
    button->setDown(true);
    const QImage down = face();
    EXPECT_NE(down, up);
    button->setDown(false);
    EXPECT_EQ(face(), up);
    QPalette dark = button->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    dark.setColor(QPalette::Text, QColor(240, 240, 240));
    button->setPalette(dark);
    EXPECT_NE(face(), up);
}

} // namespace
