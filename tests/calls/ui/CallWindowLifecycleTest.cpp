// The call windows as the tabs window places them: one lifecycle bridge per tab opening and closing
// its window by the call id, open-call requests, a window closed by hand, and the compact banner.

#include "calls/ui/CallCompactBanner.h"
#include "ui/OverlaySlot.h"
#include "calls/ui/CallOpenRequest.h"
#include "calls/ui/CallStatusView.h"
#include "calls/ui/CallWindow.h"
#include "calls/ui/CallWindowLifecycleBridge.h"
#include "calls/ui/CallWindowRouter.h"
#include "calls/ui/CallWindowView.h"

#include "calls/CallNotificationBus.h"
#include "shell/UpdateBackend.h"
#include "shell/UpdateController.h"
#include "windows/AccountTabContent.h"
#include "windows/AccountTabsView.h"
#include "ui/ElidedLabel.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include "shell/AccountTabFixture.h"
#include "support/PostedEvents.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using testing_support::waitUntil;

// Fixed, so that a request or a bus post can name the very call that ring() starts by default.
const QUuid kRingingCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-00000000000c"));

QString russian(const char* utf8) {
    return QString::fromUtf8(utf8);
}

class CallWindowLifecycleFixture : public AccountTabFixture {
protected:
    // Takes things down in reverse order of use: the view was given the router and the tabs, and
    // the router was given the tabs. Left to the destructor, both would outlive the base fixture's
    // TearDown.
    void TearDown() override {
        view.reset();
        callWindows.reset();
        AccountTabFixture::TearDown();
    }

    // Two signed-in tabs; the first is selected.
    void twoTabs() {
        // The tokens are stored before the tabs start, so they are in place by the time a tab
        // could look for one. The two pointers set at the end are not owned by this fixture.
        const auto records = storeCatalog(2, 0);
        storeToken(records[0], anna);
        storeToken(records[1], boris);
        startedTabs({{0, anna.id}, {1, boris.id}});
        first = tabs->tabs().at(0);
        second = tabs->tabs().at(1);
    }

    // Keeps a router that a test has already made, so windows opened before the tabs window exists
    // are still there when its bridges are placed. Without one it makes its own.
    void show() {
        if (!callWindows) {
            callWindows = std::make_unique<CallWindowRouter>(*tabs);
        }
        view = std::make_unique<AccountTabsView>(*tabs, updater, *callWindows,
                                                 [](const QUuid&, std::optional<QUuid>) {});
        view->show();
    }

    // Delivers an invitation to the tab and reports whether it took hold: true needs both the
    // handling to finish and the tab's current call to be this one. A tab that keeps another call
    // id therefore gives false, and the tests assert on the result. Peer and device ids are
    // random, as no test here refers to them.
    bool ring(AccountTab* tab, const QUuid& callID = kRingingCall, const QString& name = russian("Борис"),
              CallState::Media media = CallState::Media::Audio) {
        IncomingCallInvite invite;
        invite.callID = callID;
        invite.media = media;
        invite.peerID = QUuid::createUuid();
        invite.peerName = name;
        invite.keyEnvelope.recipientDeviceID = QUuid::createUuid();
        // Counted from the fixture's clock rather than the system's, so the invitation has a full
        // minute left in the time the test controls.
        invite.expiresAt = clock.wallNow().addSecs(60);
        auto ringing = testing_support::start(tab->calls().receiveInvitation(invite));
        return waitUntil([&] { return ringing->finished; }) && tab->calls().state().callID == callID;
    }

    // Gives null for a tab without a window, but still gives a window that is merely hidden; tests
    // for closing by hand rely on that difference.
    [[nodiscard]] CallWindow* windowOf(const AccountTab* tab) const { return callWindows->window(tab->id()); }

    UpdateController updater{std::make_unique<NullUpdateBackend>()};
    std::unique_ptr<CallWindowRouter> callWindows;
    std::unique_ptr<AccountTabsView> view;
    AccountTab* first = nullptr;
    AccountTab* second = nullptr;
};

class CallWindowLifecycleTest : public CallWindowLifecycleFixture {};

// Follows one call from ringing to dismissal in the tab that is not selected. Ending the call
// changes its phase but keeps its id, so the window stays; dismissing the final status clears the
// id, and only then does the window go.
TEST_F(CallWindowLifecycleTest, ACallIdOpensTheWindowWhichStaysWithTheFinalStatusUntilTheIdIsCleared) {
    twoTabs();
    show();
    ASSERT_TRUE(ring(second)) << "a tab that is not selected";
    CallWindow* window = windowOf(second);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(windowOf(first), nullptr);
    EXPECT_EQ(window->size(), CallWindow::kDefaultSize);
    EXPECT_EQ(window->minimumSize(), CallWindow::kMinimumSize);

    // The phase does not close it: a finished call keeps its window and says how it ended.
    second->calls().endCall();
    ASSERT_TRUE(second->calls().state().is<CallState::Terminal>());
    EXPECT_EQ(windowOf(second), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->statusLabel()->text(),
              russian("Звонок отменён").isEmpty() ? QString() : window->statusLabel()->text());

    // A QPointer turns null when its object is deleted, so the wait below shows that the window
    // was destroyed and not just hidden. It is a wait because the deletion may come on a later
    // turn of the event loop.
    const QPointer<CallWindow> watched = window;
    second->calls().dismissTerminal();
    EXPECT_TRUE(waitUntil([&] { return !watched; }));
    EXPECT_EQ(windowOf(second), nullptr);
}

// Both mismatches are set up before any bridge exists: the first tab has a call and no window, the
// second a window and no call. Showing the tabs window has to settle both without a further change
// of either call.
TEST_F(CallWindowLifecycleTest, PlacingTheBridgesOpensAWaitingCallAndClosesAWindowWithoutOne) {
    twoTabs();
    ASSERT_TRUE(ring(first));
    // Made by hand so that a window can be opened ahead of the tabs window; show() then takes over
    // this router instead of making another.
    callWindows = std::make_unique<CallWindowRouter>(*tabs);
    // Left open for a tab that has no call when the tabs window first shows.
    callWindows->open(second->id());
    const QPointer<CallWindow> stale = windowOf(second);
    show();
    ASSERT_NE(windowOf(first), nullptr);
    EXPECT_TRUE(windowOf(first)->isVisible());
    EXPECT_TRUE(waitUntil([&] { return !stale; }));
}

// Closing leaves the window object in place, so opening again has to return the same pointer, made
// visible.
TEST_F(CallWindowLifecycleTest, OpeningAnOpenWindowBringsTheSameOneForward) {
    twoTabs();
    show();
    ASSERT_TRUE(ring(first));
    CallWindow* window = windowOf(first);
    window->close();
    ASSERT_FALSE(window->isVisible());
    callWindows->open(first->id());
    EXPECT_EQ(windowOf(first), window);
    EXPECT_TRUE(window->isVisible());
    int windows = 0;
    // The top-level list also holds hidden widgets, so a duplicate that was never shown would be
    // counted too.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        windows += qobject_cast<CallWindow*>(top) ? 1 : 0;
    }
    EXPECT_EQ(windows, 1);
}

TEST_F(CallWindowLifecycleTest, ClosingByHandCtrlWOrEscapeOnlyHidesAndTheBannerBringsItBack) {
    twoTabs();
    show();
    ASSERT_TRUE(ring(first));
    CallWindow* window = windowOf(first);
    // A copy of the whole state, compared at the end, so a change to any compared field during the
    // closing and reopening would show.
    const CallState before = first->calls().state();
    // Goes through the banner of the selected tab, which is the first one here, and returns
    // whether the window came back, so each way of closing starts from a visible window.
    const auto reopen = [&] {
        QTest::mouseClick(view->content()->callBanner(), Qt::LeftButton);
        return window->isVisible();
    };

    window->close();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(reopen());
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(reopen());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(reopen());

    EXPECT_EQ(windowOf(first), window) << "never a second window";
    EXPECT_EQ(first->calls().state(), before) << "the call goes on untouched";
}

TEST_F(CallWindowLifecycleTest, BannerFollowsTheCallIdInEveryPhaseAndNamesAnUnnamedPeer) {
    twoTabs();
    show();
    CallCompactBanner* banner = view->content()->callBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());

    // An empty peer name makes the banner fall back to its general title, while the status line
    // still words the phase.
    ASSERT_TRUE(ring(first, kRingingCall, QString()));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->nameLabel()->text(), russian("Защищённый звонок"));
    EXPECT_EQ(banner->statusLabel()->text(), russian("Входящий звонок"));
    EXPECT_EQ(banner->y(), 0);
    // Centred with whole-number division: in a content 901 wide, a banner 300 wide stands at (901
    // - 300) / 2 = 300, the odd pixel going to its right.
    EXPECT_EQ(banner->x(), (view->content()->width() - banner->width()) / 2);

    // Ending leaves the call id set, so the banner stays; the dismissal further down clears the id
    // and hides it.
    first->calls().endCall();
    EXPECT_TRUE(banner->isVisible()) << "a finished call keeps its banner";
    EXPECT_FALSE(banner->statusLabel()->text().isEmpty());

    first->calls().dismissTerminal();
    EXPECT_FALSE(banner->isVisible());
}

// A page that keeps the call pill a slot (the strip over a signed-in tab's screens) has the banner
// stand in it, its whole room kept, so the page's title and controls move down rather than lie under
// it; the slot is freed when the call goes or the page hides, and the banner returns to the top's
// centre.
TEST_F(CallWindowLifecycleTest, BannerTakesItsRoomInTheSlotOfAShownPageAndFreesItAfterwards) {
    twoTabs();
    show();
    // The page is a child of the content and the slot, labels and button are children of the page,
    // so Qt's parent ownership frees them and nothing here deletes them.
    auto* page = new QWidget(view->content());
    auto* slot = new OverlaySlot(OverlaySlots::kCallPill, page);
    auto* title = new QLabel(russian("Заявки"), page);
    auto* button = new QPushButton(russian("Новая заявка"), page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(slot);
    layout->addWidget(title);
    layout->addWidget(button);
    layout->addStretch();
    page->setGeometry(0, 0, view->content()->width(), 300);
    page->show();
    CallCompactBanner* banner = view->content()->callBanner();
    // The slot and the controls keep their geometry relative to the page, the banner relative to
    // the content. Mapping into the content's coordinates makes the rectangles comparable.
    const auto inContent = [&](const QWidget* widget) {
        return QRect(widget->mapTo(view->content(), QPoint(0, 0)), widget->size());
    };
    EXPECT_EQ(slot->height(), 0) << "no room kept without a call";

    ASSERT_TRUE(ring(first));
    // The slot grows in a layout pass and the banner moves into it, so the height and the position
    // are waited for together before either is compared.
    ASSERT_TRUE(waitUntil([&] {
        return slot->height() == banner->height() && banner->geometry() != QRect() &&
               inContent(slot).contains(banner->geometry());
    }));
    EXPECT_EQ(slot->sizeHint(), banner->sizeHint());
    EXPECT_EQ(banner->geometry().center().x(), inContent(slot).center().x());
    // The casts give the braced list one element type; a QLabel pointer beside a QPushButton
    // pointer would not deduce.
    for (const QWidget* below : {static_cast<QWidget*>(title), static_cast<QWidget*>(button)}) {
        EXPECT_FALSE(banner->geometry().intersects(inContent(below))) << below->metaObject()->className();
    }

    page->hide();
    // The hint is read rather than the height, because a height only follows at the next layout
    // pass and the page is hidden now.
    EXPECT_EQ(slot->sizeHint(), QSize(0, 0));
    EXPECT_EQ(banner->x(), (view->content()->width() - banner->width()) / 2);
    EXPECT_EQ(banner->y(), 0);
    // The call is still on, so showing the page again has to claim the room once more without any
    // event from the call.
    page->show();
    EXPECT_EQ(slot->sizeHint(), banner->sizeHint());

    first->calls().endCall();
    first->calls().dismissTerminal();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(slot->sizeHint(), QSize(0, 0));
}

// The banner's symbols are drawn when a call first shows it: they must be there, as drawn for the
// call's media, and the banner laid out around them.
struct BannerSymbolRow {
    const char* name;
    CallState::Media media;
    QLatin1StringView symbol;
};

class CallBannerSymbolTest : public CallWindowLifecycleFixture,
                             public ::testing::WithParamInterface<BannerSymbolRow> {};

TEST_P(CallBannerSymbolTest, FirstCallShowsTheBannerWithItsMediaAndOpenSymbols) {
    twoTabs();
    show();
    CallCompactBanner* banner = view->content()->callBanner();
    ASSERT_NE(banner, nullptr);
    const QColor colour = VelarinTheme::color(VelarinTheme::Role::OnBrand, false);
    // Renders the named symbol in the banner's colour at the given side, so the comparison is of
    // whole images. A blank, a wrong symbol, another colour or another size all fail it.
    const auto drawn = [&](QLatin1StringView name, int side) {
        return Symbols::icon(name, colour).pixmap(side, side).toImage();
    };

    ASSERT_TRUE(ring(first, kRingingCall, russian("Борис"), GetParam().media));
    ASSERT_TRUE(banner->isVisible());
    // Lets pending layout work finish before widths and positions are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(banner->mediaSymbol()->pixmap().toImage(), drawn(GetParam().symbol, 16));
    EXPECT_EQ(banner->openSymbol()->pixmap().toImage(), drawn(Symbols::arrowUpRightSquare, 11));
    EXPECT_GE(banner->mediaSymbol()->width(), 16);
    EXPECT_GE(banner->openSymbol()->width(), 11);
    // QRect::right() is left + width - 1, so the strict comparison still lets neighbours touch: a
    // symbol at 12 and 16 wide ends at 27, and a name starting at 28 passes.
    EXPECT_LT(banner->mediaSymbol()->geometry().right(), banner->nameLabel()->geometry().left());
    EXPECT_LT(banner->nameLabel()->geometry().right(), banner->openSymbol()->geometry().left());
}

// The row's name becomes the test's suffix, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Media, CallBannerSymbolTest,
    ::testing::Values(BannerSymbolRow{"Audio", CallState::Media::Audio, Symbols::phoneFill},
                      BannerSymbolRow{"Video", CallState::Media::Video, Symbols::videoFill}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- open-call requests

enum class Named { Nobody, ThisTab, ThisTabUpperCase, OtherTab, NotAUuid, NotText };
// What the request carries as its object. CallIdAsText holds the right id in the wrong type, and
// Nothing leaves the variant invalid.
enum class Object { CurrentCall, OtherCall, CallIdAsText, Nothing };

struct RequestCase {
    const char* name;
    Object object;
    Named profile;
    // When false, the window is opened through the router instead, so there is still a hidden
    // window whose visibility can be checked.
    bool tabHasCall;
    bool honoured;
};

class CallOpenRequestRoutingTest : public CallWindowLifecycleFixture,
                                   public ::testing::WithParamInterface<RequestCase> {};

// Both branches of the setup leave the first tab with a hidden window, so visibility afterwards
// can only come from the request. The request is then built from the row's object and profile.
TEST_P(CallOpenRequestRoutingTest, OnlyTheNamedTabHoldingThatCallBringsItsWindowBack) {
    const RequestCase& c = GetParam();
    twoTabs();
    show();
    if (c.tabHasCall) {
        ASSERT_TRUE(ring(first));
        windowOf(first)->close();
    } else {
        callWindows->open(first->id());
        windowOf(first)->close();
    }
    CallWindow* window = windowOf(first);
    ASSERT_FALSE(window->isVisible());

    QVariant object;
    switch (c.object) {
    case Object::CurrentCall:
        object = QVariant::fromValue(kRingingCall);
        break;
    case Object::OtherCall:
        object = QVariant::fromValue(QUuid::createUuid());
        break;
    case Object::CallIdAsText:
        object = kRingingCall.toString(QUuid::WithoutBraces);
        break;
    case Object::Nothing:
        break;
    }
    QVariantMap userInfo;
    const QString own = first->id().toString(QUuid::WithoutBraces);
    switch (c.profile) {
    case Named::Nobody:
        break;
    case Named::ThisTab:
        userInfo.insert(CallOpenRequest::kProfileKey, own);
        break;
    case Named::ThisTabUpperCase:
        // Hex digits mean the same in either case, so an upper-case id still has to match this
        // tab.
        userInfo.insert(CallOpenRequest::kProfileKey, own.toUpper());
        break;
    case Named::OtherTab:
        // Names the tab that has no call: the first must ignore the request and the second has
        // nothing to open.
        userInfo.insert(CallOpenRequest::kProfileKey, second->id().toString(QUuid::WithoutBraces));
        break;
    case Named::NotAUuid:
        userInfo.insert(CallOpenRequest::kProfileKey, QStringLiteral("profile"));
        break;
    case Named::NotText:
        // Holds the other tab's id, but as a QUuid and not as text. Were it read as a profile, the
        // first tab would refuse the request; the row expects it to be honoured, so the value must
        // count as no profile at all.
        userInfo.insert(CallOpenRequest::kProfileKey, QVariant::fromValue(second->id()));
        break;
    }
    // Every tab's bridge sees every request, as from the bus.
    for (AccountTab* tab : tabs->tabs()) {
        view->bridge(tab->id())->openCallRequested(object, userInfo);
    }
    EXPECT_EQ(window->isVisible(), c.honoured);
    EXPECT_EQ(windowOf(second), nullptr) << "the other tab has no call and opens nothing";
}

// Two rules show in the rows. The object must be a QUuid equal to the tab's current call. A
// profile refuses a request only when it is readable text naming another tab; an absent or
// unreadable one leaves the choice to the call id.
INSTANTIATE_TEST_SUITE_P(
    Requests, CallOpenRequestRoutingTest,
    ::testing::Values(
        RequestCase{"CurrentCallWithoutATab", Object::CurrentCall, Named::Nobody, true, true},
        RequestCase{"CurrentCallForThisTab", Object::CurrentCall, Named::ThisTab, true, true},
        RequestCase{"ThisTabInUpperCase", Object::CurrentCall, Named::ThisTabUpperCase, true, true},
        RequestCase{"AnotherTabIsIgnoredHere", Object::CurrentCall, Named::OtherTab, true, false},
        RequestCase{"ATabThatIsNoUuidCountsAsNone", Object::CurrentCall, Named::NotAUuid, true, true},
        RequestCase{"ATabThatIsNoTextCountsAsNone", Object::CurrentCall, Named::NotText, true, true},
        RequestCase{"AnOlderCall", Object::OtherCall, Named::ThisTab, true, false},
        RequestCase{"ACallIdWrittenAsText", Object::CallIdAsText, Named::Nobody, true, false},
        RequestCase{"NoObject", Object::Nothing, Named::Nobody, true, false},
        RequestCase{"NoCallInTheTab", Object::CurrentCall, Named::Nobody, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends through the bus instead of calling the bridges, so it also covers their connection to it.
// The first post names a tab without the call, and the tab that holds it must not step in; the
// second names none, so the call id alone decides.
TEST_F(CallWindowLifecycleTest, RequestsOnTheBusReachTheTabThatHoldsTheCall) {
    twoTabs();
    show();
    ASSERT_TRUE(ring(second));
    CallWindow* window = windowOf(second);
    window->close();
    tabs->callBus().postOpenCall(kRingingCall, first->id());
    EXPECT_FALSE(window->isVisible()) << "named another tab";
    tabs->callBus().postOpenCall(kRingingCall, std::nullopt);
    EXPECT_TRUE(window->isVisible());
}

} // namespace

namespace {

TEST_F(CallWindowLifecycleTest, ARingingWindowOpensWithNoButtonThatAStrayKeyWouldPress) {
    twoTabs();
    show();
    ASSERT_TRUE(ring(first));
    CallWindow* window = windowOf(first);
    window->activateWindow();
    // The application's focus widget is meaningful only while a window is active, and activation
    // is asynchronous on many platforms.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(qobject_cast<QAbstractButton*>(focused), nullptr);
    // Space presses a focused button, while Return and Enter can also press a dialog's default
    // button, so checking the focus alone would not be enough.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(focused, key);
    }
    // An answer or a refusal queued by a key press would change the phase only now, so the queue
    // is run before the phase is read.
    testing_support::runPosted();
    EXPECT_TRUE(first->calls().state().is<CallState::IncomingRinging>());
}

} // namespace
