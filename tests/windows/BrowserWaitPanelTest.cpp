/*
 * Checks the panel shown while a sign-in or another action waits for the browser. The fixture
 * joins a real authorizer and callback router to a recording launcher, and puts the panel in a
 * window that is already shown. begin() starts a step, which then ends through a routed callback,
 * the cancel button, a refused launch or the end of the authorizer. The panel must show or hide at
 * once, while the step's outcome arrives on a later turn and is awaited.
 */
#include "windows/BrowserWaitPanel.h"

#include "core/Errors.h"
#include "live/BrowserWebAuthorizer.h"
#include "live/LiveSession.h"
#include "platform/BrowserCallbackRouter.h"
#include "ui/OverlaySlot.h"

#include "platform/RecordingBrowserLauncher.h"
#include "support/Coro.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testing_support::start;
using testing_support::waitUntil;

namespace {

const QUrl kPage(QStringLiteral("https://velarin.invalid/authorize?request=r-1"));
// Carries the same state-1 that begin() passes to authorize, so this callback answers the step the
// tests start.
const QUrl kCallback(QStringLiteral("velarinwire.ios://callback?state=state-1&code=code-1"));

class BrowserWaitPanelTest : public ::testing::Test {
protected:
    void SetUp() override { window.show(); }

    // The step runs up to its wait before start returns, so the panel can be checked right after
    // this call.
    std::shared_ptr<testing_support::Outcome<QUrl>> begin() {
        return start(authorizer->authorize(kPage, false, QStringLiteral("state-1"), {}));
    }

    RecordingBrowserLauncher launcher;
    BrowserCallbackRouter router;
    // Held by pointer so that a test can end it before the panel. It is declared after the
    // launcher and the router it refers to, so it is destroyed before them.
    std::unique_ptr<BrowserWebAuthorizer> authorizer =
        std::make_unique<BrowserWebAuthorizer>(launcher, router);
    QWidget window;
    // The window owns the panel as its parent. The window is declared after the authorizer, so the
    // panel normally goes first.
    BrowserWaitPanel* panel = new BrowserWaitPanel(authorizer.get(), &window);
};

TEST_F(BrowserWaitPanelTest, ShowsOnlyWhileTheBrowserStepWaits) {
    EXPECT_FALSE(panel->isVisible());

    auto outcome = begin();
    EXPECT_TRUE(panel->isVisible());
    const QLabel* text = panel->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(
        text->text(),
        QStringLiteral("Подтвердите вход в браузере. Окно браузера можно закрыть после подтверждения."));
    EXPECT_EQ(panel->cancelButton()->text(), QStringLiteral("Отмена"));

    // Routing the callback hides the panel within the call, but the waiting caller gets its URL
    // only later.
    ASSERT_TRUE(router.route(kCallback));
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(outcome->ok());

    // A refused launch never shows it.
    launcher.refuses = true;
    auto refused = begin();
    EXPECT_FALSE(panel->isVisible());
    // The refusal resumes its caller on a later turn: let it end before the test does.
    ASSERT_TRUE(waitUntil([&] { return refused->finished; }));
    EXPECT_FALSE(refused->ok());
}

TEST_F(BrowserWaitPanelTest, NamesWhatTheWaitingStepConfirmsAsOfItsStart) {
    BrowserWaitPanel::Purpose purpose = BrowserWaitPanel::Purpose::Action;
    // The panel takes a function instead of a fixed purpose, so changing the variable before each
    // begin() changes the text of this one panel.
    auto* named = new BrowserWaitPanel(authorizer.get(), &window, [&] { return purpose; });
    const struct {
        BrowserWaitPanel::Purpose purpose;
        const char* says;
    } rows[] = {{BrowserWaitPanel::Purpose::Action, "Подтвердите действие в браузере."},
                {BrowserWaitPanel::Purpose::Chats, "Подтвердите открытие чатов в браузере."},
                {BrowserWaitPanel::Purpose::SignIn, "Подтвердите вход в браузере."}};
    for (const auto& row : rows) {
        purpose = row.purpose;
        auto outcome = begin();
        ASSERT_TRUE(named->isVisible());
        const QString text = named->findChild<QLabel*>()->text();
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(row.says))) << text.toStdString();
        EXPECT_EQ(text, BrowserWaitPanel::text(row.purpose));
        // Each step is completed before the next row begins, so the steps never overlap.
        ASSERT_TRUE(router.route(kCallback));
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    }
}

TEST_F(BrowserWaitPanelTest, CancelEndsTheStepSilentlyAndHidesThePanel) {
    auto outcome = begin();
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);

    EXPECT_FALSE(panel->isVisible());
    // Cancelling must also withdraw the step from the router, not just hide the panel.
    EXPECT_FALSE(router.hasPendingBrowserStep());
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    const auto* error = outcome->errorAs<WebAuthenticationError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), WebAuthenticationError::kCanceledLogin);
    // Callers tell a cancelled login from a real failure with this test, so the error must be
    // recognised by it as well as carry the right code.
    EXPECT_TRUE(LiveSession::isAuthorizationCancellation(outcome->error));
}

TEST_F(BrowserWaitPanelTest, PanelOutlivingItsAuthorizerHidesAndItsCancelDoesNothing) {
    auto outcome = begin();
    // The step is still waiting when its authorizer goes. The panel lives on with the window and
    // must hide, and the caller must still get an outcome instead of hanging.
    authorizer.reset();

    EXPECT_FALSE(panel->isVisible());
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
}

} // namespace

namespace {

// A call's pill keeps a strip at the top of the page: the panel stands under it, and moves up again
// when the strip goes.
TEST_F(BrowserWaitPanelTest, StandsUnderTheStripOfACallsPill) {
    window.installEventFilter(panel);
    window.resize(600, 400);
    auto* page = new QWidget(&window);
    auto* slot = new OverlaySlot(OverlaySlots::kCallPill, page);
    auto* column = new QVBoxLayout(page);
    // Without margins the slot starts at the very top, so its height is exactly where the panel's
    // upper edge must be.
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(slot);
    column->addStretch();
    page->setGeometry(window.rect());
    page->show();
    // Both sizes are 70 high, so the strip takes 70 pixels and the panel has to stand at y 70.
    slot->reserve({200, 70}, {300, 70});

    auto outcome = begin();
    ASSERT_TRUE(panel->isVisible());
    ASSERT_TRUE(waitUntil([&] { return slot->height() == 70 && panel->y() == 70; })) << panel->y();

    // Empty sizes give the strip back while the step is still waiting, so the visible panel has to
    // move from 70 to 0.
    slot->reserve({}, {});
    EXPECT_TRUE(waitUntil([&] { return panel->y() == 0; })) << panel->y();
    // Ends the step, so that no coroutine is still waiting when the fixture goes.
    panel->cancelButton()->click();
    EXPECT_TRUE(waitUntil([&] { return outcome->finished; }));
}

} // namespace
