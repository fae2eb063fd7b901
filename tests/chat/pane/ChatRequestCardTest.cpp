#include "chat/pane/ChatMessagePane.h"
#include "chat/pane/ChatRequestCard.h"
#include "chat/pane/ChatTimelineRow.h"
#include "chat/workspace/ChatWorkspaceState.h"

#include "FakeMessagePaneSource.h"
#include "PaneTestMessages.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace PaneTestMessages;

namespace {

QString requestKey(const LiveRequest& r) {
    return QStringLiteral("request:") + r.id.toString(QUuid::WithoutBraces).toLower();
}

QStringList visibleButtons(QWidget* card) {
    QStringList titles;
    for (QPushButton* button : card->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(card)) {
            titles << button->text();
        }
    }
    return titles;
}

struct CardCase {
    const char* name;
    ApprovalDirection direction;
    ApprovalStatus status;
    QStringList buttons;                    // unfolded
    std::optional<ApprovalStatus> decision; // of the last button
};

class ChatRequestCardTest : public ::testing::TestWithParam<CardCase> {
protected:
    FakeMessagePaneSource source;
    ChatWorkspaceState state;
};

TEST_P(ChatRequestCardTest, FoldsUnfoldsAndHandsTheDecisionToTheWorkspace) {
    const CardCase& c = GetParam();
    const LiveRequest request = PaneTestMessages::request(5, c.direction, c.status);
    source.current.selectedPeerID = peerID();
    source.current.messages = conversation(1, 8);
    source.current.readSequence = 8;
    source.requestList = {request};
    ChatMessagePane pane(&source, &state);
    pane.resize(640, 900);
    pane.show();
    QCoreApplication::processEvents();

    ASSERT_EQ(pane.rowKeys().indexOf(requestKey(request)), 5); // after message 5, before message 6
    ChatRequestCard* card = pane.rowWidget(requestKey(request))->card();
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->isExpanded());
    EXPECT_TRUE(visibleButtons(card).isEmpty());

    auto* toggle = card->findChild<QWidget*>(QStringLiteral("chatRequestToggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Развернуть заявку"));
    const int folded = pane.rowWidget(requestKey(request))->height();
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(card->isExpanded());
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Свернуть заявку"));
    EXPECT_GT(pane.rowWidget(requestKey(request))->height(), folded);
    EXPECT_EQ(visibleButtons(card), c.buttons);

    // A refresh of the snapshot keeps the card and its unfolding.
    source.publishRequests();
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.rowWidget(requestKey(request))->card(), card);
    EXPECT_TRUE(card->isExpanded());

    if (c.decision) {
        card->findChildren<QPushButton*>().last()->click();
        ASSERT_TRUE(state.requestDecision().has_value());
        EXPECT_EQ(*state.requestDecision(), (ChatRequestDecision{request.id, *c.decision}));
        // Once decided elsewhere the row of buttons goes, the card stays.
        source.requestList[0].status = *c.decision;
        source.publishRequests();
        QCoreApplication::processEvents();
        EXPECT_EQ(pane.rowWidget(requestKey(request))->card(), card);
        EXPECT_TRUE(visibleButtons(card).isEmpty());
    } else {
        EXPECT_FALSE(state.requestDecision().has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, ChatRequestCardTest,
    ::testing::Values(
        CardCase{"IncomingPending",
                 ApprovalDirection::Incoming,
                 ApprovalStatus::Pending,
                 {QStringLiteral("Подтвердить"), QStringLiteral("Отклонить")},
                 ApprovalStatus::Rejected},
        CardCase{"OutgoingPending",
                 ApprovalDirection::Outgoing,
                 ApprovalStatus::Pending,
                 {QStringLiteral("Отменить")},
                 ApprovalStatus::Cancelled},
        CardCase{"IncomingApproved", ApprovalDirection::Incoming, ApprovalStatus::Approved, {}, std::nullopt},
        CardCase{
            "OutgoingCancelled", ApprovalDirection::Outgoing, ApprovalStatus::Cancelled, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatRequestCardAlone, ApproveIsHandedOnOnce) {
    ChatRequestCard card;
    card.setRequest(PaneTestMessages::request(1, ApprovalDirection::Incoming));
    card.setExpanded(true);
    std::vector<ApprovalStatus> decided;
    QObject::connect(&card, &ChatRequestCard::decided, [&](ApprovalStatus s) { decided.push_back(s); });
    card.findChildren<QPushButton*>().first()->click();
    EXPECT_EQ(decided, std::vector<ApprovalStatus>{ApprovalStatus::Approved});
}

} // namespace
