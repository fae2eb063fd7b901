/*
 * Checks the conversation list: its rows, their unread markers, the selection, the error line and
 * the lock toggle. The view only displays what it is given through setRows, setSelectedPeer,
 * setError and setLockEnabled, and reports user actions through the signals conversationChosen and
 * lockToggleRequested. The tests therefore check both directions, including that setting a
 * selection from outside sends no signal back. Row texts are read from the row widgets, because
 * the list items themselves hold no text.
 */
#include "chat/ui/ChatConversationListView.h"
#include "ui/ElidedLabel.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QUuid kListAnna = QUuid::fromString(u"6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11");
const QUuid kListBoris = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-000000000001");
const QUuid kListVera = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-000000000002");

// Builds the subtitle from the first two letters of the title and leaves the choice between badge
// and dot to chat_list::marker, so the tests use the same rule as the list.
ChatConversationRow row(const QUuid& id, const QString& title, qint64 unread = 0, bool pending = false) {
    return ChatConversationRow{id, title, QStringLiteral("#") + title.left(2),
                               chat_list::marker(unread, pending)};
}

class ChatConversationListViewTest : public ::testing::Test {
protected:
    // Starts with three rows in a fixed order: Anna at 0, Boris at 1 and Vera at 2. The keyboard
    // tests depend on these positions.
    ChatConversationListViewTest() {
        view.resize(ChatConversationListView::kWidth, 500);
        view.setRows({row(kListAnna, QStringLiteral("Анна"), 3, true),
                      row(kListBoris, QStringLiteral("Борис")),
                      row(kListVera, QStringLiteral("Вера"), 0, true)});
        view.show();
    }

    // Goes through the list by index, so the result also shows the order in which the rows stand.
    [[nodiscard]] QStringList titles() const {
        QStringList shown;
        for (int index = 0; index < view.list()->count(); ++index) {
            shown.append(view.rowView(index)->title()->text());
        }
        return shown;
    }

    ChatConversationListView view;
};

TEST_F(ChatConversationListViewTest, RowsFollowTheGivenOrderAndKeepTheirWidgetsWhenOnlyValuesChange) {
    EXPECT_EQ(titles(),
              (QStringList{QStringLiteral("Анна"), QStringLiteral("Борис"), QStringLiteral("Вера")}));
    // Kept to compare widget identity after the next setRows. It must not be used after the one
    // that follows, which drops Boris from the list.
    ChatConversationRowView* boris = view.rowView(1);

    // The ids, titles and order are unchanged and only the markers differ, so the same row widget
    // has to take the new values.
    view.setRows({row(kListAnna, QStringLiteral("Анна")), row(kListBoris, QStringLiteral("Борис"), 1),
                  row(kListVera, QStringLiteral("Вера"))});
    EXPECT_EQ(view.rowView(1), boris) << "an unread count alone rebuilds nothing";
    EXPECT_EQ(boris->marker()->text(), QStringLiteral("1"));

    view.setRows({row(kListVera, QStringLiteral("Вера")), row(kListAnna, QStringLiteral("Анна"))});
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Вера"), QStringLiteral("Анна")}));
}

struct BadgeCase {
    const char* name;
    qint64 unread;
    bool pending;
    bool visible;
    const char* text;
    // The text for screen readers. It differs from the visible text where that says too little, as
    // with the dot, which has no text.
    const char* accessible;
};

class ChatConversationBadgeTest : public ::testing::TestWithParam<BadgeCase> {};

// An unread count takes precedence over a pending request. Above the cap the badge is shortened,
// so 100 reads 99+, while the accessible name still gives 100.
TEST_P(ChatConversationBadgeTest, MarkerShowsTheBadgeOrTheDot) {
    const BadgeCase& c = GetParam();
    // The row widget is created on its own, without a list around it.
    ChatConversationRowView view(row(kListAnna, QStringLiteral("Анна"), c.unread, c.pending));
    view.show();
    EXPECT_EQ(view.marker()->isVisible(), c.visible);
    EXPECT_EQ(view.marker()->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(view.marker()->accessibleName(), QString::fromUtf8(c.accessible));
}

INSTANTIATE_TEST_SUITE_P(
    Markers, ChatConversationBadgeTest,
    ::testing::Values(BadgeCase{"NothingUnreadNoRequest", 0, false, false, "", ""},
                      BadgeCase{"PendingRequestDot", 0, true, true, "", "Есть заявка, ожидающая решения"},
                      BadgeCase{"UnreadWinsOverTheDot", 3, true, true, "3", "Непрочитанных сообщений: 3"},
                      BadgeCase{"CappedBadgeFullCountSpoken", 100, false, true, "99+",
                                "Непрочитанных сообщений: 100"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatConversationListViewTest, UpAndDownAnnounceTheNextConversationAndTheStoreSelectionIsShown) {
    QSignalSpy chosen(&view, &ChatConversationListView::conversationChosen);
    view.setSelectedPeer(kListAnna);
    EXPECT_EQ(chosen.count(), 0) << "showing the store's selection announces nothing";
    EXPECT_EQ(view.list()->currentRow(), 0);

    view.list()->setFocus();
    QTest::keyClick(view.list(), Qt::Key_Down);
    ASSERT_EQ(chosen.count(), 1);
    // takeFirst also empties the spy, so the next check can expect a count of 1 again.
    EXPECT_EQ(chosen.takeFirst().at(0).toUuid(), kListBoris);

    // The store moves the selection to row 2 without a signal, and Up must start from there: it
    // reaches Boris in row 1, not a row next to the last one reached by key.
    view.setSelectedPeer(kListVera);
    QTest::keyClick(view.list(), Qt::Key_Up);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.takeFirst().at(0).toUuid(), kListBoris);

    // The keyboard focus arriving on a list with no selection opens nothing.
    view.setSelectedPeer(std::nullopt);
    view.list()->clearFocus();
    view.activateWindow();
    // A Qt item view can make its first item current when it takes the focus and has none. That
    // would open a conversation the user did not choose.
    view.list()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(chosen.count(), 0);

    // A selection the list does not hold (the peer left the list) shows no row selected.
    view.setSelectedPeer(QUuid::createUuid());
    EXPECT_EQ(view.list()->currentItem(), nullptr);
    EXPECT_TRUE(view.list()->selectedItems().isEmpty());
    EXPECT_EQ(chosen.count(), 0);
}

TEST_F(ChatConversationListViewTest, FailureShowsAsOneNegativeLineUntilCleared) {
    EXPECT_FALSE(view.errorLine()->isVisible());
    const QString failure = QStringLiteral("Не удалось загрузить чаты: сервер недоступен.");
    view.setError(failure);
    EXPECT_TRUE(view.errorLine()->isVisible());
    EXPECT_EQ(view.errorLine()->text(), failure);
    // Without word wrap a long message stays on one line and does not push the list down.
    EXPECT_FALSE(view.errorLine()->wordWrap());
    EXPECT_EQ(view.errorLine()->palette().color(QPalette::WindowText),
              VelarinTheme::color(VelarinTheme::Role::Negative, QApplication::palette()));
    view.setError(std::nullopt);
    EXPECT_FALSE(view.errorLine()->isVisible());
}

TEST_F(ChatConversationListViewTest, LockToggleReadsTheGateSettingAndOnlyAnnouncesClicks) {
    QSignalSpy toggled(&view, &ChatConversationListView::lockToggleRequested);
    EXPECT_EQ(view.lockToggleButton()->text(), QStringLiteral("Не спрашивать при открытии"));
    // The click only sends a request. The text changes once setLockEnabled reports the new
    // setting, so a refused change never shows a wrong state.
    view.lockToggleButton()->click();
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_EQ(view.lockToggleButton()->text(), QStringLiteral("Не спрашивать при открытии"))
        << "the text follows the gate, not the click";
    view.setLockEnabled(false);
    EXPECT_EQ(view.lockToggleButton()->text(), QStringLiteral("Спрашивать при открытии"));
}

// Titles and subtitles come from other people, so markup in them must appear as typed and must not
// be rendered.
TEST_F(ChatConversationListViewTest, PeerTextIsPlainInLabelsAndTooltips) {
    const QString markup = QStringLiteral("<img src=x><b>Мэллори</b>");
    view.setRows({ChatConversationRow{kListAnna, markup, markup, {}}});
    ChatConversationRowView* shown = view.rowView(0);
    // The casts give the list one element type, since the labels are declared with different
    // classes.
    for (QLabel* label :
         {static_cast<QLabel*>(shown->title()), static_cast<QLabel*>(shown->subtitle()), shown->avatar()}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(shown->title()->text(), markup);
    // The avatar shows the first character of the title, which here is the opening bracket of the
    // markup.
    EXPECT_EQ(shown->avatar()->text(), QStringLiteral("<"));
    // Tooltips have no plain text setting, so the brackets must be escaped in the string itself.
    EXPECT_TRUE(shown->title()->toolTip().contains(QStringLiteral("&lt;img src=x&gt;")))
        << shown->title()->toolTip().toStdString();
    EXPECT_EQ(view.list()->item(0)->text(), QString()) << "the item itself carries no text to interpret";
}

} // namespace
