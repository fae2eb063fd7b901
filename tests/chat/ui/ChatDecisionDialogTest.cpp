/*
 * Checks the dialog that asks for confirmation of a request decision, first alone and then joined
 * to the performer that sends the action. The shared workspace state drives it: setting a decision
 * opens the dialog, and clearing it closes the dialog. Dismissing, Escape and confirming clear the
 * state in turn. Only confirming emits a signal, which the last fixture passes to the performer.
 * Its actions wait on a virtual clock, so a test can look at the state between the sending and the
 * outcome.
 */
#include "chat/ui/ChatDecisionDialog.h"
#include "chat/workspace/ChatRequestDecisionPerformer.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "core/Errors.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using testing_support::waitUntil;

namespace {

// Spelled in upper case here, while the sent actions below are expected to carry the same id in
// lower case.
const QUuid kDialogRequest = QUuid::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E");
const QUuid kDialogOther = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-000000000009");

// One status with the button it must produce. The destructive flag sets two expectations: the
// negative text colour, and that Return does not confirm.
struct ButtonCase {
    const char* name;
    ApprovalStatus status;
    const char* title;
    bool destructive;
};

class ChatDecisionButtonTest : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ChatDecisionButtonTest, SetDecisionOpensTheDialogWithItsOneButton) {
    ChatWorkspaceState state;
    ChatDecisionDialog dialog(state);
    EXPECT_FALSE(dialog.isVisible());
    state.setRequestDecision(ChatRequestDecision{kDialogRequest, GetParam().status});
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Подтвердить действие?"));
    EXPECT_EQ(dialog.confirmButton()->text(), QString::fromUtf8(GetParam().title));
    const QColor negative = VelarinTheme::color(VelarinTheme::Role::Negative, QApplication::palette());
    // Comparing with the flag checks both directions: a destructive button must have the negative
    // colour, and the approval button must not.
    EXPECT_EQ(dialog.confirmButton()->palette().color(QPalette::ButtonText) == negative,
              GetParam().destructive);
}

// Return confirms an approval as the dialog opens; a decision that cannot be taken back takes a click.
TEST_P(ChatDecisionButtonTest, ReturnConfirmsOnlyWhatCanBeTakenBack) {
    ChatWorkspaceState state;
    ChatDecisionDialog dialog(state);
    QSignalSpy confirmed(&dialog, &ChatDecisionDialog::confirmed);
    state.setRequestDecision(ChatRequestDecision{kDialogRequest, GetParam().status});
    dialog.activateWindow();
    // Without an active window there may be no focus widget, and the key press below would have no
    // target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // The key goes to whichever widget took focus on opening, not to a chosen button, so the
    // initial focus is tested as well. For Approve this gives one signal and a closed dialog, for
    // the other three no signal and an open one.
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(confirmed.count(), GetParam().destructive ? 0 : 1);
    EXPECT_EQ(dialog.isVisible(), GetParam().destructive);
}

// The Latin name becomes the test's suffix, as gtest allows only letters, digits and underscores
// there; the Cyrillic title would not do.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ChatDecisionButtonTest,
    ::testing::Values(ButtonCase{"Approve", ApprovalStatus::Approved, "Подтвердить", false},
                      ButtonCase{"Reject", ApprovalStatus::Rejected, "Отклонить", true},
                      ButtonCase{"Cancel", ApprovalStatus::Cancelled, "Отменить заявку", true},
                      ButtonCase{"Pending", ApprovalStatus::Pending, "Продолжить", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatDecisionDialogTest, ClearingClosesAndClosingByAnyMeansClearsWithoutDeciding) {
    ChatWorkspaceState state;
    ChatDecisionDialog dialog(state);
    QSignalSpy confirmed(&dialog, &ChatDecisionDialog::confirmed);
    const ChatRequestDecision decision{kDialogRequest, ApprovalStatus::Rejected};

    state.setRequestDecision(decision);
    state.setRequestDecision(std::nullopt);
    EXPECT_FALSE(dialog.isVisible());

    state.setRequestDecision(decision);
    dialog.dismissButton()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(state.requestDecision().has_value());

    state.setRequestDecision(decision);
    ASSERT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(state.requestDecision().has_value());
    // One spy watches all three closings above, by the state, by the button and by Escape, so a
    // signal from any of them would show here.
    EXPECT_EQ(confirmed.count(), 0);

    // A newer decision replaces the waiting one in the open dialog.
    state.setRequestDecision(decision);
    // The request is the same and only the status differs, so the dialog has to follow the whole
    // decision and not just the id.
    state.setRequestDecision(ChatRequestDecision{kDialogRequest, ApprovalStatus::Approved});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.confirmButton()->text(), QStringLiteral("Подтвердить"));
}

TEST(ChatDecisionDialogTest, ConfirmingClosesFirstThenAnnouncesTheDecisionItWasBuiltFrom) {
    ChatWorkspaceState state;
    ChatDecisionDialog dialog(state);
    std::optional<ChatRequestDecision> announced;
    bool clearedBefore = false;
    QObject::connect(&dialog, &ChatDecisionDialog::confirmed, [&](const ChatRequestDecision& decision) {
        announced = decision;
        // Read inside the slot, while the signal is being emitted. After the click returns, the
        // state would be cleared in either order and the check would prove nothing.
        clearedBefore = !state.requestDecision().has_value() && !dialog.isVisible();
    });
    state.setRequestDecision(ChatRequestDecision{kDialogRequest, ApprovalStatus::Cancelled});
    dialog.confirmButton()->click();
    ASSERT_TRUE(announced.has_value());
    EXPECT_EQ(*announced, (ChatRequestDecision{kDialogRequest, ApprovalStatus::Cancelled}));
    EXPECT_TRUE(clearedBefore);
}

// Actions that take a second of virtual time each, then succeed or fail as told.
class SlowActions final : public ChatRequestActions {
public:
    explicit SlowActions(VirtualClock& clock)
        : m_clock(clock) {}
    QStringList sent;
    std::optional<QString> failure;
    bool cancelled = false;

    QCoro::Task<void> action(QString kind, QJsonObject data) override {
        // Recorded before the first suspension, so a test can read what was sent before the clock
        // moves.
        sent << kind + QLatin1Char(' ') + data.value(QStringLiteral("id")).toString();
        auto waiting = m_clock.sleep(1s, {});
        co_await std::move(waiting);
        // Both outcomes are read after the wait, so a test may still change them while the action
        // is pending. Cancellation wins when both are set.
        if (cancelled) {
            throw CancellationError();
        }
        if (failure) {
            throw LiveError(*failure);
        }
    }
    [[nodiscard]] bool isCancellation(const std::exception_ptr& error) const override {
        // The leading colons reach the free function; without them the name would find this method
        // and call itself without end.
        return ::isCancellation(error);
    }

private:
    VirtualClock& m_clock;
};

class ChatDecisionPerformTest : public ::testing::Test {
protected:
    ChatDecisionPerformTest() {
        QObject::connect(&dialog, &ChatDecisionDialog::confirmed,
                         [this](const ChatRequestDecision& decision) {
                             // The outcome is kept so that finishActions can tell when each
                             // started decision has ended.
                             running.push_back(testing_support::start(performer.perform(decision)));
                         });
    }

    // Ends the pending actions: one second is exactly what each of them sleeps. With nothing
    // started the condition holds at once.
    void finishActions() {
        clock.advance(1s);
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(running.cbegin(), running.cend(), [](const auto& r) { return r->finished; });
        }));
    }

    // The order of the members matters: the clock and the state come before what refers to them,
    // and so are destroyed after it.
    VirtualClock clock;
    ChatWorkspaceState state;
    ChatDecisionDialog dialog{state};
    std::shared_ptr<SlowActions> actions = std::make_shared<SlowActions>(clock);
    ChatRequestDecisionPerformer performer{actions, &state};
    std::vector<std::shared_ptr<testing_support::Outcome<void>>> running;
};

// A decision handed over while an earlier one runs keeps its dialog when the earlier one succeeds.
TEST_F(ChatDecisionPerformTest, AnEarlierSuccessLeavesALaterDecisionAndItsDialog) {
    state.setRequestDecision(ChatRequestDecision{kDialogRequest, ApprovalStatus::Approved});
    dialog.confirmButton()->click();
    // The clock has not moved yet, so the action goes out on the click itself. An approval is sent
    // as decide_request, while a cancelled status becomes cancel_request in the next test.
    EXPECT_EQ(actions->sent,
              QStringList{QStringLiteral("decide_request 0f8fad5b-d9cb-469f-a165-70867728950e")});

    const ChatRequestDecision later{kDialogOther, ApprovalStatus::Rejected};
    state.setRequestDecision(later);
    ASSERT_TRUE(dialog.isVisible());
    finishActions();
    // The first action has now succeeded, and its end must not clear a decision that belongs to
    // another request.
    EXPECT_EQ(state.requestDecision(), later);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(state.requestActionError().has_value());
}

TEST_F(ChatDecisionPerformTest, AFailureStaysUntilTheNextDecisionIsPerformedAndACancelShowsNothing) {
    actions->failure = QStringLiteral("Дождитесь завершения предыдущего действия.");
    state.setRequestDecision(ChatRequestDecision{kDialogRequest, ApprovalStatus::Cancelled});
    dialog.confirmButton()->click();
    finishActions();
    EXPECT_EQ(state.requestActionError(), QStringLiteral("Дождитесь завершения предыдущего действия."));
    EXPECT_EQ(actions->sent.back(), QStringLiteral("cancel_request 0f8fad5b-d9cb-469f-a165-70867728950e"));

    // Another dialog opened and dismissed leaves the failure.
    state.setRequestDecision(ChatRequestDecision{kDialogRequest, ApprovalStatus::Approved});
    dialog.dismissButton()->click();
    EXPECT_TRUE(state.requestActionError().has_value());

    actions->failure.reset();
    actions->cancelled = true;
    state.setRequestDecision(ChatRequestDecision{kDialogRequest, ApprovalStatus::Approved});
    dialog.confirmButton()->click();
    // Checked before the clock advances, so it is the start of the new action that removes the old
    // error, not its result.
    EXPECT_FALSE(state.requestActionError().has_value()) << "cleared when the next one starts";
    finishActions();
    EXPECT_FALSE(state.requestActionError().has_value());
}

} // namespace
