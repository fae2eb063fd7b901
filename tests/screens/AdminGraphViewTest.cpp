/*
 * Checks the administrator's graph screen, from its loading states down to the pixels of the
 * canvas. The fixture signs in an administrator linked to one other account, and the view loads
 * the graph through the session once shown. Answers queued or held on the fake service decide how
 * a load ends, so they must be set up before the load that is to meet them. The canvas test at the
 * end needs no session and gives the widget its graph directly.
 */
#include "screens/AdminGraphView.h"
#include "screens/GraphCanvas.h"
#include "screens/UnavailableContent.h"

#include "live/AccountSessionFixture.h"
#include "ui/VelarinTheme.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

using testing_support::Response;
using testing_support::waitUntil;

namespace {

class AdminGraphViewTest : public AccountSessionFixture {
protected:
    // The view was built on the signed-in session, so it is destroyed before the fixture takes
    // down what it set up.
    void TearDown() override {
        view.reset();
        AccountSessionFixture::TearDown();
    }

    // One more account and one edge to anna give a graph of two nodes, the number the reload test
    // expects.
    AdminGraphViewTest() {
        admin = accounts.addAccount(QStringLiteral("Админ"), QStringLiteral("admin"));
        accounts.addLineageEdge(admin.id, anna.id, QStringLiteral("INVITED"));
    }

    // Showing the view starts its first load, and this returns without waiting for it. Callers
    // wait for the content they need.
    AdminGraphView& shownView() {
        view = std::make_unique<AdminGraphView>(signedIn(admin.id));
        view->resize(600, 500);
        view->show();
        return *view;
    }

    void reload() { view->findChild<QPushButton*>(QStringLiteral("graphReloadButton"))->click(); }

    testing_support::DevelopmentAccountService::Account admin;
    std::unique_ptr<AdminGraphView> view;
};

TEST_F(AdminGraphViewTest, AFailedFirstLoadShowsTheFailureUntilAReloadDrawsTheGraph) {
    // Queued before the view is shown, so the first load takes the 503. It is used up by that, and
    // the reload gets the service's real graph.
    fake.enqueue("GET", "/mobile/admin/lineage", Response::json(503, "{}"));
    shownView();
    EXPECT_EQ(view->content(), AdminGraphView::Content::Loading);
    ASSERT_TRUE(waitUntil([&] { return view->content() == AdminGraphView::Content::Unavailable; }));
    const auto* unavailable = view->findChild<UnavailableContent*>(QStringLiteral("graphUnavailable"));
    EXPECT_EQ(unavailable->description(), QStringLiteral("Сервер временно недоступен."));

    reload();
    ASSERT_TRUE(waitUntil([&] { return view->content() == AdminGraphView::Content::Graph; }));
    EXPECT_FALSE(view->error().has_value());
}

TEST_F(AdminGraphViewTest, AFailedReloadKeepsTheDrawnGraph) {
    shownView();
    ASSERT_TRUE(waitUntil([&] { return view->content() == AdminGraphView::Content::Graph; }));
    fake.enqueue("GET", "/mobile/admin/lineage", Response::json(500, "{}"));
    reload();
    ASSERT_TRUE(waitUntil([&] { return view->error().has_value(); }));
    EXPECT_EQ(view->content(), AdminGraphView::Content::Graph);
    EXPECT_EQ(session->graph()->nodes.size(), 2u);
}

// Signing out while the graph loads ends the load with a cancellation, which the screen never shows.
TEST_F(AdminGraphViewTest, ALoadCancelledBySigningOutShowsNothing) {
    // Never shown, so the load started by hand below is the one under test and its end can be
    // watched.
    AdminGraphView hidden(signedIn(admin.id));
    testing_support::HeldRequest lineage = fake.hold("GET", "/mobile/admin/lineage");
    QSignalSpy errors(&hidden, &AdminGraphView::errorChanged);
    const auto loading = testing_support::start(hidden.load());
    ASSERT_TRUE(lineage.waitForArrival());
    ASSERT_TRUE(testing_support::run(session->logout()).ok());
    // The answer is a valid, empty graph. Even so the content must stay at Loading, because the
    // load was cancelled before it came.
    lineage.release(Response::json(200, R"({"nodes":[],"edges":[]})"));
    ASSERT_TRUE(waitUntil([&] { return loading->finished; }));
    EXPECT_FALSE(hidden.error().has_value());
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(hidden.content(), AdminGraphView::Content::Loading);
}

// The slider's own ends are used instead of numbers, so the test fixes the scales they stand for:
// 1.0 at the start, 1.5 at the top and 0.7 at the bottom.
TEST_F(AdminGraphViewTest, TheSliderScalesTheRingWithinItsRange) {
    shownView();
    QSlider* slider = view->scaleSlider();
    EXPECT_DOUBLE_EQ(view->canvas()->scale(), 1.0);
    slider->setValue(slider->maximum());
    EXPECT_DOUBLE_EQ(view->canvas()->scale(), 1.5);
    slider->setValue(slider->minimum());
    EXPECT_DOUBLE_EQ(view->canvas()->scale(), 0.7);
}

TEST(GraphCanvasPaintTest, TheSignedInAccountsNodeIsAccentAndOthersForest) {
    GraphCanvas canvas;
    canvas.resize(400, 300);
    LiveGraph graph;
    graph.nodes = {{QStringLiteral("me"), QString(), QStringLiteral("1")},
                   {QStringLiteral("other"), QString(), QStringLiteral("2")}};
    // The edge leads to an id that no node has, so painting must cope with an end it cannot place.
    graph.edges = {{QStringLiteral("me"), QStringLiteral("missing"), QStringLiteral("INVITED")}};
    canvas.setGraph(graph);

    // Paints the canvas afresh on each call, so a colour read after setAccountID() shows the new
    // state.
    const auto colourAt = [&](const QPoint& point) { return canvas.grab().toImage().pixelColor(point); };
    // Two nodes: the first above the centre, the second below it; r = 102.
    const QPoint first(200, 48);
    // The centre of a 400 by 300 canvas is (200, 150), so the nodes lie at 150 - 102 = 48 and 150
    // + 102 = 252. A changed canvas size or ring radius moves both points.
    const QPoint second(200, 252);
    EXPECT_EQ(colourAt(first).rgb(), VelarinTheme::forest().rgb()); // no account data: all forest

    canvas.setAccountID(QStringLiteral("me"));
    EXPECT_EQ(colourAt(first).rgb(), VelarinTheme::accent().rgb());
    EXPECT_EQ(colourAt(second).rgb(), VelarinTheme::forest().rgb());
}

} // namespace
