#include "windows/SettingsWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The content of a window most launches never open is made when it is first presented, once.
TEST(SettingsWindowTest, ContentIsMadeOnFirstPresentOnlyAndAGivenContentReplacesTheMaker) {
    SettingsWindow window;
    int made = 0;
    window.setContentMaker([&made](QWidget* parent) {
        ++made;
        return new QLabel(QStringLiteral("Настройки"), parent);
    });
    EXPECT_EQ(window.content(), nullptr);
    EXPECT_EQ(made, 0);

    window.present();
    ASSERT_NE(window.content(), nullptr);
    EXPECT_EQ(window.content()->parentWidget(), &window);
    EXPECT_TRUE(window.content()->isVisible());
    const QPointer<QWidget> first = window.content();
    window.hide();
    window.present();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(window.content(), first);

    // A maker set later replaces the content at once and is used at the next present.
    window.setContentMaker([&made](QWidget* parent) {
        ++made;
        return new QLabel(parent);
    });
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(window.content(), nullptr);
    auto* given = new QLabel;
    window.setContent(given);
    window.present();
    EXPECT_EQ(made, 1) << "a content given directly takes the maker's place";
    EXPECT_EQ(window.content(), given);
}

} // namespace

namespace {

struct PlacementRow {
    const char* name;
    QSize size;
    std::optional<QRect> over;
    QRect area;
    QRect expected;
};

void PrintTo(const PlacementRow& row, std::ostream* out) {
    *out << row.name;
}

class SettingsWindowPlacementTest : public ::testing::TestWithParam<PlacementRow> {};

TEST_P(SettingsWindowPlacementTest, OpensCentredOverTheMainWindowOrItsScreenAndInsideTheScreen) {
    const PlacementRow& row = GetParam();
    EXPECT_EQ(SettingsWindow::placement(row.size, row.over, row.area), row.expected);
}

const QRect kScreen(0, 0, 1920, 1080);
// A second screen to the right of the first, with a panel along its top.
const QRect kSecondScreen(1920, 32, 1280, 992);

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsWindowPlacementTest,
    ::testing::Values(
        PlacementRow{
            "OverTheMainWindow", {480, 300}, QRect(200, 100, 1120, 780), kScreen, {520, 340, 480, 300}},
        PlacementRow{"OverTheMainWindowOnTheSecondScreen",
                     {480, 300},
                     QRect(2000, 100, 1000, 700),
                     kSecondScreen,
                     {2260, 300, 480, 300}},
        PlacementRow{"OnTheScreenWithoutTheMainWindow",
                     {480, 300},
                     std::nullopt,
                     kSecondScreen,
                     {2320, 378, 480, 300}},
        PlacementRow{"MainWindowHangingOffTheRightEdge",
                     {480, 300},
                     QRect(1700, 600, 1120, 780),
                     kScreen,
                     {1440, 780, 480, 300}},
        PlacementRow{"MainWindowAboveThePanel",
                     {480, 300},
                     QRect(2000, -400, 600, 500),
                     kSecondScreen,
                     {2060, 32, 480, 300}},
        PlacementRow{
            "LargerThanTheScreen", {480, 1200}, QRect(0, 0, 800, 600), kScreen, {160, 0, 480, 1200}}),
    [](const auto& info) { return std::string(info.param.name); });

// The window opens over the main window while that shows, on its screen while it does not, and a
// window already open stays where it is. Its frame is unknown until it first shows: off by its width.
TEST(SettingsWindowOpeningTest, OpensCentredOverTheShownMainWindowAndStaysWhereItIsWhileOpen) {
    constexpr int kFrameSlack = 8;
    QWidget main;
    main.setGeometry(40, 30, 600, 420);
    main.show();
    SettingsWindow window;
    window.setMainWindow(&main);
    window.setContent(new QLabel(QStringLiteral("Оформление")));

    window.present();
    ASSERT_TRUE(window.isVisible());
    const QPoint centre = window.frameGeometry().center();
    EXPECT_LE((centre - main.frameGeometry().center()).manhattanLength(), kFrameSlack)
        << "settings at " << window.frameGeometry().x() << "," << window.frameGeometry().y();

    // Moved by the user, it stays there when asked for again.
    window.move(window.pos() + QPoint(30, 20));
    const QPoint moved = window.pos();
    window.present();
    EXPECT_EQ(window.pos(), moved);

    // Closed, it opens over the main window again; with the main window hidden, in the middle of its
    // screen.
    window.close();
    window.present();
    EXPECT_LE((window.frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 1);
    window.close();
    main.hide();
    window.present();
    const QRect area = main.screen()->availableGeometry();
    EXPECT_LE((window.frameGeometry().center() - area.center()).manhattanLength(), 1);
    EXPECT_TRUE(area.contains(window.frameGeometry()));
}

} // namespace
