/*
 * Checks what an account tab's button shows for a given AccountTabPresentation, and which signals
 * its clicks emit. The button tests fill a presentation value, hand it to an AccountTabButton
 * through setPresentation and read the child widgets back. The status table is checked on the
 * plain value first and then on the widgets, so a button that disagrees with the value's own rules
 * fails. Widget visibility is read only after show(), because in Qt a child of a hidden window
 * does not count as visible.
 */
#include "windows/AccountTabButton.h"

#include "ui/ActivitySpinner.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using StatusItem = AccountTabPresentation::StatusItem;

// Baseline of a tab with a session. Fields left out here keep the defaults of the type, so a test
// that depends on another one, such as canClose, sets it itself.
AccountTabPresentation signedIn() {
    AccountTabPresentation p;
    p.title = QStringLiteral("ivan");
    p.shortID = QStringLiteral("7F3A");
    p.hasSession = true;
    return p;
}

// One row holds the three inputs and what must come out of them. The badge is an empty string in
// the rows whose item is not Badge.
struct StatusCase {
    const char* name;
    bool busy;
    bool inCall;
    int activityCount;
    StatusItem item;
    QString badge;
};

class AccountTabStatusTest : public ::testing::TestWithParam<StatusCase> {};

// The rows fix the order busy, call, badge, nothing. With 5 waiting, a call gives Call, and busy
// together with a call gives Progress; badgeText() is empty in both although the count is not
// zero.
TEST_P(AccountTabStatusTest, FirstApplicableItemWinsAndTheBadgeIsCapped) {
    AccountTabPresentation p = signedIn();
    p.busy = GetParam().busy;
    p.inCall = GetParam().inCall;
    p.activityCount = GetParam().activityCount;
    EXPECT_EQ(p.statusItem(), GetParam().item);
    EXPECT_EQ(p.badgeText(), GetParam().badge);

    AccountTabButton button;
    button.setPresentation(p);
    button.show();
    EXPECT_EQ(button.spinner()->isVisible(), GetParam().item == StatusItem::Progress);
    EXPECT_EQ(button.spinner()->isSpinning(), GetParam().item == StatusItem::Progress);
    EXPECT_EQ(button.callSymbol()->isVisible(), GetParam().item == StatusItem::Call);
    EXPECT_EQ(button.badge()->isVisible(), GetParam().item == StatusItem::Badge);
    if (GetParam().item == StatusItem::Badge) {
        EXPECT_EQ(button.badge()->text(), GetParam().badge);
    }
    // A label without a pixmap can still be visible, so the symbol itself is checked apart from
    // its visibility.
    if (GetParam().item == StatusItem::Call) {
        ASSERT_FALSE(button.callSymbol()->pixmap().isNull());
    }
}

// 99 is the largest count shown as it is, and 150 also reads "99", without a plus sign. The lambda
// turns the row's name into the test's name, so names must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Items, AccountTabStatusTest,
    ::testing::Values(
        StatusCase{"NothingWaiting", false, false, 0, StatusItem::None, QString()},
        StatusCase{"SevenWaiting", false, false, 7, StatusItem::Badge, QStringLiteral("7")},
        StatusCase{"NinetyNineWaiting", false, false, 99, StatusItem::Badge, QStringLiteral("99")},
        StatusCase{"HundredFiftyCappedAt99", false, false, 150, StatusItem::Badge, QStringLiteral("99")},
        StatusCase{"CallBeatsBadge", false, true, 5, StatusItem::Call, QString()},
        StatusCase{"BusyBeatsCall", true, true, 5, StatusItem::Progress, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

// The same button gets both presentations in turn, so the second half also proves that
// setPresentation takes back the disabled state and the tooltip left by the first.
TEST(AccountTabButtonTest, CloseIsDisabledDuringACallWithItsOwnTooltip) {
    AccountTabButton button;
    AccountTabPresentation p = signedIn();
    p.inCall = true;
    p.canClose = false;
    button.setPresentation(p);
    EXPECT_FALSE(button.closeButton()->isEnabled());
    EXPECT_EQ(button.closeButton()->toolTip(), QStringLiteral("Сначала завершите звонок"));

    p.inCall = false;
    p.canClose = true;
    button.setPresentation(p);
    EXPECT_TRUE(button.closeButton()->isEnabled());
    EXPECT_EQ(button.closeButton()->toolTip(), QStringLiteral("Закрыть вкладку"));
    EXPECT_EQ(button.closeButton()->accessibleName(), QStringLiteral("Закрыть вкладку ivan"));
}

TEST(AccountTabButtonTest, NicknameIsPlainTextAndTheShortIdLineNeedsAccountData) {
    AccountTabButton button;
    AccountTabPresentation p = signedIn();
    p.title = QStringLiteral("<b>boss</b>");
    button.setPresentation(p);
    button.show();
    EXPECT_EQ(button.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(button.titleLabel()->text(), QStringLiteral("<b>boss</b>"));
    // The accessible name carries the nickname as typed too, with no escaping.
    EXPECT_EQ(button.selectButton()->accessibleName(), QStringLiteral("Аккаунт: <b>boss</b>"));
    EXPECT_TRUE(button.shortIDLabel()->isVisible());
    EXPECT_EQ(button.shortIDLabel()->text(), QStringLiteral("#7F3A"));

    // Only the title is set, so there is neither a session nor a short ID. Reusing the button
    // shows that the ID line from the earlier presentation is hidden again.
    AccountTabPresentation fresh;
    fresh.title = QStringLiteral("Новый аккаунт");
    button.setPresentation(fresh);
    EXPECT_FALSE(button.shortIDLabel()->isVisible());
    EXPECT_EQ(fresh.personSymbol(), QLatin1StringView("person.badge.plus"));
    EXPECT_EQ(signedIn().personSymbol(), QLatin1StringView("person.crop.circle.fill"));
}

TEST(AccountTabButtonTest, ClicksAreReportedAndSelectionDoesNotToggleByItself) {
    AccountTabButton button;
    button.setPresentation(signedIn());
    button.show();
    QSignalSpy selected(&button, &AccountTabButton::selectClicked);
    QSignalSpy closed(&button, &AccountTabButton::closeClicked);
    // Without a point QTest clicks the centre of the widget; this one is fixed at 30 across and 10
    // down.
    QTest::mouseClick(button.selectButton(), Qt::LeftButton, {}, QPoint(30, 10));
    QTest::mouseClick(button.closeButton(), Qt::LeftButton);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    // Whether it shows as selected is the tab's state alone.
    EXPECT_FALSE(button.selectButton()->isChecked());
}

// 80 wide letters cannot fit, so the label must show something other than the full title, while
// the tooltip keeps all of it.
TEST(AccountTabButtonTest, LongNicknameStaysOnOneLineWithinTheRowWidth) {
    AccountTabButton button;
    AccountTabPresentation p = signedIn();
    p.title = QString(80, QLatin1Char('w'));
    button.setPresentation(p);
    button.show();
    EXPECT_LE(button.selectButton()->width(), 195 + 12);
    EXPECT_NE(button.titleLabel()->text(), p.title);
    // The qt tag makes Qt treat the tooltip as rich text, which can wrap a long name. It is also
    // why the tooltip needs escaping, while the plain-text label does not.
    EXPECT_EQ(button.titleLabel()->toolTip(), QStringLiteral("<qt>") + p.title + QStringLiteral("</qt>"));

    // A nickname that looks like markup shows as it is written, in the label and in the tooltip.
    p.title = QStringLiteral("<i>") + QString(80, QLatin1Char('w'));
    button.setPresentation(p);
    EXPECT_EQ(button.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(button.titleLabel()->toolTip().contains(QStringLiteral("&lt;i&gt;")));
}

// The flag says whether another tab can be added: false gives the limit of 8, true the shortcut.
// Without a name the closing question falls back to a general word for the account.
TEST(AccountTabTextsTest, AddButtonAndClosingQuestionTexts) {
    EXPECT_EQ(AccountTabTexts::addToolTip(false), QStringLiteral("Можно открыть до 8 аккаунтов"));
    EXPECT_EQ(AccountTabTexts::addToolTip(true), QStringLiteral("Новый аккаунт · Ctrl+T"));
    EXPECT_EQ(AccountTabTexts::closingTitle(QStringLiteral("ivan")),
              QStringLiteral("Закрыть вкладку «ivan»?"));
    EXPECT_EQ(AccountTabTexts::closingTitle(std::nullopt), QStringLiteral("Закрыть вкладку «Аккаунт»?"));
}

} // namespace
