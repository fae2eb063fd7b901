/*
 * Checks the header above a conversation by setting its title, safety number and call state, then
 * reading the child widgets and clicking them. Input goes in through setters, and user actions
 * come out as the signals callRequested and materialsRequested, which QSignalSpy records. The
 * header is shown before visibility is checked, since Qt reports the children of a hidden parent
 * as not visible.
 */
#include "chat/ui/ChatConversationHeaderView.h"
#include "chat/ui/ChatHeaderTitleButton.h"
#include "ui/ElidedLabel.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// 16 + 48 = 64 characters, longer than the shortened text on the line, so finding it in the
// tooltip shows that the whole number is there.
const QString kHeaderNumber = QStringLiteral("0123456789abcdef") + QString(48, QLatin1Char('e'));

TEST(ChatConversationHeaderViewTest, SafetyLineAppearsOnceVerifiedWithTheWholeNumberInItsTooltip) {
    ChatConversationHeaderView header;
    header.setTitle(QStringLiteral("Борис"));
    header.show();
    EXPECT_FALSE(header.safetyNumber()->isVisible()) << "no line and nothing in its place";

    header.setSafetyNumber(
        chat_header::SafetyNumberLine{QStringLiteral("Safety number: 0123456789abcdef…"), kHeaderNumber});
    EXPECT_TRUE(header.safetyNumber()->isVisible());
    EXPECT_EQ(header.safetyNumber()->text(), QStringLiteral("Safety number: 0123456789abcdef…"));
    EXPECT_TRUE(header.safetyNumber()->toolTip().contains(kHeaderNumber));

    // An empty value takes the line away again, so a number from before does not stay on screen.
    header.setSafetyNumber(std::nullopt);
    EXPECT_FALSE(header.safetyNumber()->isVisible());
}

TEST(ChatConversationHeaderViewTest, CallButtonsAnnounceTheirMediaAndAreDisabledDuringACall) {
    ChatConversationHeaderView header;
    header.show();
    QSignalSpy calls(&header, &ChatConversationHeaderView::callRequested);
    EXPECT_EQ(header.audioCallButton()->toolTip(), QStringLiteral("Защищённый аудиозвонок"));
    EXPECT_EQ(header.videoCallButton()->toolTip(), QStringLiteral("Защищённый видеозвонок"));

    header.audioCallButton()->click();
    header.videoCallButton()->click();
    ASSERT_EQ(calls.count(), 2);
    // The signal's first argument carries the kind of call, so one signal serves both buttons.
    EXPECT_EQ(calls.at(0).at(0).value<CallState::Media>(), CallState::Media::Audio);
    EXPECT_EQ(calls.at(1).at(0).value<CallState::Media>(), CallState::Media::Video);

    header.setCallButtonsEnabled(false);
    EXPECT_FALSE(header.audioCallButton()->isEnabled());
    EXPECT_FALSE(header.videoCallButton()->isEnabled());
    // QAbstractButton::click does nothing on a disabled button, so the count stays at the two
    // earlier calls.
    header.videoCallButton()->click();
    EXPECT_EQ(calls.count(), 2);
    header.setCallButtonsEnabled(true);
    EXPECT_TRUE(header.videoCallButton()->isEnabled());
}

// The name comes from the other person. The label shows the markup literally, and the tooltip
// needs its own handling because Qt detects rich text in tooltips by itself.
TEST(ChatConversationHeaderViewTest, PeerNameIsPlainText) {
    ChatConversationHeaderView header;
    const QString markup = QStringLiteral("<img src=x>Борис");
    header.setTitle(markup);
    EXPECT_EQ(header.title()->textFormat(), Qt::PlainText);
    EXPECT_EQ(header.title()->text(), markup);
    EXPECT_FALSE(header.title()->toolTip().contains(QStringLiteral("<img")));
}

TEST(ChatConversationHeaderViewTest, AClickAnywhereOnTheTitleOpensTheMaterials) {
    ChatConversationHeaderView header;
    header.setTitle(QStringLiteral("Борис"));
    header.setSafetyNumber(
        chat_header::SafetyNumberLine{QStringLiteral("Safety number: 0123456789abcdef…"), kHeaderNumber});
    // A fixed width gives the layout spare room after the title, which the width check at the end
    // relies on.
    header.resize(600, 80);
    header.show();
    QSignalSpy materials(&header, &ChatConversationHeaderView::materialsRequested);
    ChatHeaderTitleButton* title = header.titleButton();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->toolTip(), QStringLiteral("Открыть ссылки, фотографии и файлы из диалога"));
    // Both labels lie inside the button, so mouse events they do not accept pass on to it as their
    // parent.
    EXPECT_TRUE(title->isAncestorOf(header.title()));
    EXPECT_TRUE(title->isAncestorOf(header.safetyNumber()));
    EXPECT_EQ(title->focusPolicy(), Qt::StrongFocus);

    // On the name, on the safety line (which keeps its own tooltip) and by the keyboard.
    QTest::mouseClick(header.title(), Qt::LeftButton);
    QTest::mouseClick(header.safetyNumber(), Qt::LeftButton);
    // Qt sends key presses to the focused widget, and Space activates a button; with the two mouse
    // clicks that makes three requests.
    title->setFocus();
    QTest::keyClick(title, Qt::Key_Space);
    EXPECT_EQ(materials.count(), 3);
    EXPECT_TRUE(header.safetyNumber()->toolTip().contains(kHeaderNumber));

    // The button is as wide as its text: the room after it is no button.
    EXPECT_LT(title->width(), header.materialsButton()->x() - 40);
}

} // namespace
