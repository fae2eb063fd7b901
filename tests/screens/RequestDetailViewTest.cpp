/*
 * Checks the detail pane of a request inside the real requests screen: which decisions it offers,
 * how they are confirmed and sent, and how failures show. A decision passes from the pane's button
 * to a confirmation dialog, then through the owner check to the service, and a reload brings the
 * new status back into the pane. Held requests stop this path at a chosen point, so that tests can
 * switch panes or close the screen in between. The stored requests and the session come from the
 * fixture, and a test adds its requests before it binds the session.
 */
#include "RequestScreensFixture.h"

#include "screens/ErrorText.h"
#include "screens/RequestDetailView.h"
#include "screens/RequestsView.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <ostream>

namespace {

using namespace Qt::StringLiterals;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

class RequestDetailViewTest : public RequestScreensFixture {
protected:
    // The screen with the request selected, as the user reaches the detail.
    RequestDetailView& openDetail(const QUuid& id) {
        // The reference returned below is valid only until another request is selected or the
        // screen is destroyed.
        screen = std::make_unique<RequestsView>(*session);
        screen->resize(1100, 700);
        screen->show();
        screen->select(id);
        EXPECT_NE(screen->detail(), nullptr);
        return *screen->detail();
    }

    // The names come out in the order of this list, not of the layout, so expected values must
    // name approve before reject.
    [[nodiscard]] QStringList buttons() const {
        QStringList names;
        for (const char* name : {"approveButton", "rejectButton", "cancelRequestButton"}) {
            if (shows(screen->detail(), name)) {
                names.append(QString::fromLatin1(name));
            }
        }
        return names;
    }

    // Clicks the decision's button, then the dialog's action button.
    void decide(const char* button) {
        child<QPushButton>(screen->detail(), button)->click();
        QMessageBox* dialog = screen->detail()->confirmationDialog();
        // A failed assertion leaves only this helper: the calling test goes on after it.
        ASSERT_NE(dialog, nullptr);
        child<QPushButton>(dialog, "confirmDecisionButton")->click();
    }

    // Returns at once when the session is idle, so it proves an action's end only if that action
    // is known to have started.
    bool settled() {
        return waitUntil([&] { return !session->isBusy(); });
    }

    // The screen is built on the session, so it is destroyed before the base class tears down.
    void TearDown() override {
        screen.reset();
        RequestScreensFixture::TearDown();
    }

    std::unique_ptr<RequestsView> screen;
};

// A request's status and direction with the buttons expected for them, empty when there is nothing
// left to decide.
struct DecisionCase {
    const char* name;
    const char* status;
    const char* direction;
    QStringList buttons;
};

// GoogleTest finds this through the type's namespace and prints the case by its name instead of
// its raw contents.
void PrintTo(const DecisionCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestDetailButtonsTest : public RequestDetailViewTest,
                                 public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(RequestDetailButtonsTest, PendingRequestsOfferTheirDecisionsAndTheSigningNote) {
    const DecisionCase& c = GetParam();
    const QUuid id =
        addRequest(u"Отпуск"_s, QString::fromLatin1(c.status), QString::fromLatin1(c.direction), boris);
    bound();
    RequestDetailView& pane = openDetail(id);
    EXPECT_EQ(buttons(), c.buttons);
    // The note belongs to the decisions: it shows exactly when at least one button does.
    EXPECT_EQ(shows(&pane, "signingNote"), !c.buttons.isEmpty());
    EXPECT_FALSE(shows(&pane, "signingProgress"));
    EXPECT_FALSE(shows(&pane, "decisionError"));
}

// A pending request offers different decisions to its two sides: the receiver may approve or
// reject, the sender may only cancel.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestDetailButtonsTest,
    ::testing::Values(
        DecisionCase{"PendingIncoming", "pending", "incoming", {u"approveButton"_s, u"rejectButton"_s}},
        DecisionCase{"PendingOutgoing", "pending", "outgoing", {u"cancelRequestButton"_s}},
        DecisionCase{"ApprovedIncoming", "approved", "incoming", {}},
        DecisionCase{"RejectedIncoming", "rejected", "incoming", {}},
        DecisionCase{"CancelledOutgoing", "cancelled", "outgoing", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One decision from its button to the resulting status. `approve` is empty for a cancellation,
// whose data carries the id alone.
struct SendCase {
    const char* name;
    const char* direction;
    const char* button;
    QString dialogButton;
    QString kind;
    std::optional<bool> approve;
    ApprovalStatus after;
};

void PrintTo(const SendCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestDetailSendTest : public RequestDetailViewTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(RequestDetailSendTest, OnlyTheDialogsButtonSendsTheDecision) {
    const SendCase& c = GetParam();
    const QUuid id = addRequest(u"Отпуск"_s, u"pending"_s, QString::fromLatin1(c.direction), boris);
    bound();
    RequestDetailView& pane = openDetail(id);

    child<QPushButton>(&pane, c.button)->click();
    QMessageBox* dialog = pane.confirmationDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // The dialog may block its own window, but not the whole application.
    EXPECT_FALSE(dialog->isModal() && dialog->windowModality() == Qt::ApplicationModal);
    EXPECT_EQ(dialog->text(), u"Подтвердить действие?"_s);
    EXPECT_EQ(child<QPushButton>(dialog, "confirmDecisionButton")->text(), c.dialogButton);
    // The pane remembers the chosen decision while the dialog asks, and nothing has been sent yet.
    EXPECT_NE(pane.confirmation(), std::nullopt);
    EXPECT_TRUE(accounts.performedActions().isEmpty());

    // The dialog's cancel sends nothing and forgets the decision.
    child<QPushButton>(dialog, "cancelDecisionButton")->click();
    EXPECT_EQ(pane.confirmation(), std::nullopt);
    EXPECT_TRUE(accounts.performedActions().isEmpty());

    // Starts over from the pane's button, which also shows that a cancelled dialog does not stand
    // in the way of a new one.
    decide(c.button);
    EXPECT_EQ(pane.confirmation(), std::nullopt);
    // The pane takes its new status from the reload after the action, so this wait covers both.
    ASSERT_TRUE(waitUntil([&] { return pane.item().status == c.after; }));
    ASSERT_EQ(accounts.performedActions().size(), 1);
    const PerformedAction& done = accounts.performedActions()[0];
    EXPECT_TRUE(done.byDevice);
    EXPECT_EQ(done.kind, c.kind);
    QJsonObject expected{{u"id"_s, canonicalUuid(id)}};
    // Asks whether a value is present, not whether it is true: a rejection holds false and still
    // adds the key, while a cancellation adds none.
    if (c.approve) {
        expected.insert(u"approve"_s, *c.approve);
    }
    EXPECT_EQ(done.data, expected);
    // Decided: no buttons, no note; the pane is the same one, with no error.
    EXPECT_EQ(screen->detail(), &pane);
    EXPECT_TRUE(buttons().isEmpty());
    EXPECT_FALSE(shows(&pane, "signingNote"));
    EXPECT_EQ(pane.error(), std::nullopt);
}

// Return approves from the dialog as it opens; a rejection or a cancellation takes a click.
TEST_P(RequestDetailSendTest, ReturnInTheDialogApprovesButNeverRejectsOrCancels) {
    const SendCase& c = GetParam();
    // Rejection (false) and cancellation (no value) both become false here, since Return must
    // carry out neither.
    const bool approves = c.approve.value_or(false);
    const QUuid id = addRequest(u"Отпуск"_s, u"pending"_s, QString::fromLatin1(c.direction), boris);
    bound();
    RequestDetailView& pane = openDetail(id);
    child<QPushButton>(&pane, c.button)->click();
    QMessageBox* dialog = pane.confirmationDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->activateWindow();
    // Qt reports a focus widget only for an active window, so without this wait the pointer below
    // could be null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // The initial focus tells the cases apart: it is on the action for an approval and on the
    // cancel button otherwise.
    EXPECT_EQ(focus->objectName(), approves ? u"confirmDecisionButton"_s : u"cancelDecisionButton"_s);
    QTest::keyClick(focus, Qt::Key_Return);

    if (approves) {
        ASSERT_TRUE(waitUntil([&] { return pane.item().status == c.after; }));
        EXPECT_EQ(accounts.performedActions().size(), 1);
        return;
    }
    // Gives an action started by mistake the time to finish, so that it would be seen in the next
    // check.
    EXPECT_TRUE(settled());
    EXPECT_TRUE(accounts.performedActions().isEmpty());
    EXPECT_TRUE(dialog->isVisible()) << "Return neither takes the action nor dismisses";
    EXPECT_NE(pane.confirmation(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestDetailSendTest,
                         ::testing::Values(SendCase{"Approve", "incoming", "approveButton", u"Подтвердить"_s,
                                                    u"decide_request"_s, true, ApprovalStatus::Approved},
                                           SendCase{"Reject", "incoming", "rejectButton", u"Отклонить"_s,
                                                    u"decide_request"_s, false, ApprovalStatus::Rejected},
                                           SendCase{"Cancel", "outgoing", "cancelRequestButton",
                                                    u"Отменить заявку"_s, u"cancel_request"_s, std::nullopt,
                                                    ApprovalStatus::Cancelled}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestDetailViewTest, CancelledTouchPromptShowsNothing) {
    const QUuid id = addRequest(u"Отпуск"_s, u"pending"_s, u"incoming"_s, boris);
    bound();
    RequestDetailView& pane = openDetail(id);
    presence->refuseWith(LocalAuthenticationError::kUserCancel);
    decide("approveButton");
    // The session is also idle before the action begins, so the wait first requires that the owner
    // was asked.
    ASSERT_TRUE(waitUntil([&] { return !presence->reasons.isEmpty() && !session->isBusy(); }));
    EXPECT_EQ(presence->reasons, QStringList{u"Ответить на заявку в Velarin"_s});
    EXPECT_EQ(pane.error(), std::nullopt);
    EXPECT_FALSE(shows(&pane, "decisionError"));
    // After a cancelled check the request is still pending, and both decisions can be tried again.
    EXPECT_EQ(buttons(), (QStringList{u"approveButton"_s, u"rejectButton"_s}));
    EXPECT_TRUE(accounts.performedActions().isEmpty());
}

TEST_F(RequestDetailViewTest, FailureShowsItsTextKeepsTheButtonsAndOutlivesALaterSuccess) {
    const QUuid id = addRequest(u"Отпуск"_s, u"pending"_s, u"incoming"_s, boris);
    bound();
    RequestDetailView& pane = openDetail(id);
    accounts.setActionHandler(u"decide_request"_s, [](const PerformedAction&) {
        return Response::json(409, R"({"error":"Заявка <b>уже</b> решена."})");
    });
    decide("rejectButton");
    ASSERT_TRUE(waitUntil([&] { return pane.error().has_value(); }));
    // The service's message arrives unchanged, with its tags as ordinary characters.
    EXPECT_EQ(pane.error(), u"Заявка <b>уже</b> решена."_s);
    EXPECT_TRUE(shows(&pane, "decisionError"));
    EXPECT_EQ(child<ErrorText>(&pane, "decisionError")->text(), pane.error());
    EXPECT_EQ(buttons(), (QStringList{u"approveButton"_s, u"rejectButton"_s}));

    // Nothing in the pane clears the text: a later success leaves it.
    requests[0].insert(u"status"_s, u"approved"_s);
    // This handler takes the place of the service's own processing and only answers with success.
    // The status was therefore changed by hand above, for the reload to deliver it.
    accounts.setActionHandler(u"decide_request"_s,
                              [](const PerformedAction&) { return Response::json(200, "{}"); });
    decide("approveButton");
    ASSERT_TRUE(waitUntil([&] { return pane.item().status == ApprovalStatus::Approved; }));
    EXPECT_EQ(pane.error(), u"Заявка <b>уже</b> решена."_s);
}

TEST_F(RequestDetailViewTest, BusySessionShowsProgressAndItsRefusalAsAnError) {
    const QUuid id = addRequest(u"Отпуск"_s, u"pending"_s, u"incoming"_s, boris);
    bound();
    RequestDetailView& pane = openDetail(id);
    // A signed action of another screen of the same tab.
    auto held = fake.hold("POST", "/mobile/device/actions/finish");
    auto elsewhere = start(session->action(u"create_invite"_s, QJsonObject()));
    // From here on the session is certainly busy. Without the wait the decision below could be the
    // action that gets through.
    ASSERT_TRUE(held.waitForArrival());
    EXPECT_TRUE(shows(&pane, "signingProgress"));
    // The buttons stay enabled: the session itself refuses the second action.
    EXPECT_TRUE(child<QPushButton>(&pane, "approveButton")->isEnabled());
    // The dialog still opens and accepts the click: the refusal comes only when the decision is
    // handed to the session.
    decide("approveButton");
    ASSERT_TRUE(waitUntil([&] { return pane.error().has_value(); }));
    EXPECT_EQ(pane.error(), u"Дождитесь завершения предыдущего действия."_s);

    held.release(Response::json(200, "{}"));
    ASSERT_TRUE(waitUntil([&] { return elsewhere->finished; }));
    EXPECT_FALSE(shows(&pane, "signingProgress"));
    // The refused decision was dropped, not queued: it does not run once the other action ends.
    EXPECT_TRUE(performed(u"decide_request"_s).isEmpty());
}

TEST_F(RequestDetailViewTest, PaneLeftWhileItsDecisionRunsIsNotTouchedWhenItEnds) {
    const QUuid first = addRequest(u"Отпуск"_s, u"pending"_s, u"incoming"_s, boris);
    const QUuid second = addRequest(u"Премия"_s, u"pending"_s, u"incoming"_s, vera);
    bound();
    openDetail(first);
    // Turns null when the pane is destroyed, which is checked below.
    QPointer<RequestDetailView> old = screen->detail();
    auto held = fake.hold("POST", "/mobile/device/actions/finish");
    decide("approveButton");
    ASSERT_TRUE(held.waitForArrival());

    // Another request gets a pane of its own; the old one goes while its action waits.
    screen->select(second);
    RequestDetailView* now = screen->detail();
    ASSERT_NE(now, old.data());
    // Runs the pending deferred deletions now, so that the answer arrives after the old pane is
    // really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());

    // A failure is used because a success would leave no text that could show up in the wrong
    // pane.
    held.release(Response::json(409, R"({"error":"Заявка уже решена."})"));
    ASSERT_TRUE(settled());
    // The failure belonged to the pane that went: the new one shows nothing.
    EXPECT_EQ(now->error(), std::nullopt);

    // The whole screen closed while a decision runs (done on the service, reload pending): the
    // action still ends, with the new state in the session's data.
    auto reloading = fake.hold("GET", "/mobile/data");
    // Acts on the second request, since the helper takes whichever pane the screen shows now.
    decide("approveButton");
    // The reload starts after the service has carried out the action, so its arrival marks the
    // point where the decision is done but the session does not know it yet.
    ASSERT_TRUE(reloading.waitForArrival());
    EXPECT_EQ(requests[1].value(u"status"_s), u"approved"_s);
    screen.reset();
    // The data is built at this moment, after the approval, and so carries the new status.
    reloading.release(Response::json(200, data()));
    ASSERT_TRUE(settled());
    // With the screen gone, the session's own snapshot is the place to see the result. Index 1 is
    // the request added second.
    EXPECT_EQ(session->snapshot()->requests.at(1).status, ApprovalStatus::Approved);
}

TEST_F(RequestDetailViewTest, ShowsTheRequestInFullWithAnEmptyBodyStillInItsCard) {
    const QUuid id = addRequest(u"<i>Отпуск</i>"_s, u"pending"_s, u"incoming"_s, boris, u""_s);
    bound();
    RequestDetailView& pane = openDetail(id);
    EXPECT_EQ(child<QLabel>(&pane, "requestTitle")->text(), u"<i>Отпуск</i>"_s);
    // Plain text shows the tags in the title as characters instead of turning them into italics.
    EXPECT_EQ(child<QLabel>(&pane, "requestTitle")->textFormat(), Qt::PlainText);
    EXPECT_EQ(child<QLabel>(&pane, "requestPersonName")->text(), u"Боря"_s);
    EXPECT_EQ(child<QLabel>(&pane, "requestPersonShortID")->text(), u"#"_s + boris.shortID);
    EXPECT_EQ(child<QLabel>(&pane, "requestBody")->text(), QString());
    QWidget* card = child(&pane, "requestBodyCard");
    EXPECT_TRUE(card->isVisible());
    // An empty body must not let the card collapse: it keeps a height of at least 44.
    EXPECT_GE(card->height(), 44);
    EXPECT_FALSE(child<QLabel>(&pane, "requestDate")->text().isEmpty());
}

} // namespace
