/*
 * Checks the theme's colours as numbers and then on live widgets. The contrast tests compare
 * foreground roles with the backgrounds they appear on, in the light and the dark appearance. The
 * palette test ties the QPalette entries to the same roles. The binding tests change the
 * application's palette, which all widgets in the process share, and check that bound widgets take
 * the colours of the new appearance.
 */
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using VelarinTheme::Role;

// ---- every text role is readable on every background it is drawn on

struct RoleCase {
    const char* name;
    Role role;
    qreal floor; // 4.5 for text, 3 for symbols and large shapes
};

// Each role is measured against three backgrounds in two appearances, six checks in all. They are
// EXPECTs, so one run reports every failing combination and not just the first.
class ThemeContrastTest : public ::testing::TestWithParam<RoleCase> {};

TEST_P(ThemeContrastTest, RoleReachesItsFloorOnCanvasCardAndSelectionInBothAppearances) {
    const RoleCase& c = GetParam();
    for (const bool dark : {false, true}) {
        const QColor color = VelarinTheme::color(c.role, dark);
        for (const Role background : {Role::Canvas, Role::Card, Role::Selection}) {
            const QColor under = VelarinTheme::color(background, dark);
            EXPECT_GE(VelarinTheme::contrast(color, under), c.floor)
                << (dark ? "dark" : "light") << " on background role " << int(background);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roles, ThemeContrastTest,
    ::testing::Values(RoleCase{"Text", Role::Text, 4.5}, RoleCase{"Secondary", Role::Secondary, 4.5},
                      RoleCase{"Tertiary", Role::Tertiary, 4.5},
                      RoleCase{"AccentMark", Role::AccentMark, 4.5},
                      RoleCase{"OnSelection", Role::OnSelection, 4.5},
                      RoleCase{"Negative", Role::Negative, 4.5}, RoleCase{"Positive", Role::Positive, 4.5},
                      RoleCase{"Warning", Role::Warning, 4.5}, RoleCase{"Link", Role::Link, 4.5},
                      RoleCase{"Focus", Role::Focus, 3.0}, RoleCase{"Node", Role::Node, 3.0}),
    [](const auto& info) { return std::string(info.param.name); });

// For text that sits on a coloured shape of its own, where the canvas, card and selection of the
// tests above are not the whole story. The floor is 4.5 for all pairs.
struct PairCase {
    const char* name;
    Role foreground;
    Role background;
};

class ThemeFillContrastTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(ThemeFillContrastTest, TextOnAFilledShapeIsReadableInBothAppearances) {
    for (const bool dark : {false, true}) {
        EXPECT_GE(VelarinTheme::contrast(VelarinTheme::color(GetParam().foreground, dark),
                                         VelarinTheme::color(GetParam().background, dark)),
                  4.5)
            << (dark ? "dark" : "light");
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, ThemeFillContrastTest,
                         ::testing::Values(PairCase{"OnAccentOnAccent", Role::OnAccent, Role::Accent},
                                           PairCase{"InitialOnNode", Role::OnNode, Role::Node},
                                           PairCase{"TextOnSelection", Role::OnSelection, Role::Selection}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThemeTest, ContrastIsSymmetricAndSpansOneToTwentyOne) {
    // White on black is the largest ratio that the WCAG formula gives: (1 + 0.05) / (0 + 0.05) =
    // 21. The order of the arguments must not matter, since callers here pass the foreground first
    // in some places and the background in others.
    EXPECT_NEAR(VelarinTheme::contrast(Qt::black, Qt::white), 21.0, 1e-6);
    EXPECT_NEAR(VelarinTheme::contrast(Qt::white, Qt::black), 21.0, 1e-6);
    EXPECT_NEAR(VelarinTheme::contrast(QColor(100, 100, 100), QColor(100, 100, 100)), 1.0, 1e-6);
}

TEST(ThemeTest, PalettesCarryTheRolesTheirWidgetsDrawWith) {
    for (const bool dark : {false, true}) {
        const QPalette palette = dark ? VelarinTheme::darkPalette() : VelarinTheme::lightPalette();
        // The appearance must be recognisable from the palette alone, as a widget has just its
        // palette to go by.
        EXPECT_EQ(VelarinTheme::isDark(palette), dark);
        EXPECT_EQ(palette.color(QPalette::Window), VelarinTheme::color(Role::Canvas, dark));
        EXPECT_EQ(palette.color(QPalette::WindowText), VelarinTheme::color(Role::Text, dark));
        EXPECT_EQ(palette.color(QPalette::Highlight), VelarinTheme::color(Role::Selection, dark));
        EXPECT_EQ(palette.color(QPalette::HighlightedText), VelarinTheme::color(Role::OnSelection, dark));
    }
}

// ---- bound widgets follow an appearance switch

class ThemeBindingTest : public ::testing::Test {
protected:
    // The application hands a new palette to its widgets through its event loop.
    static void switchTo(const QPalette& palette) {
        QApplication::setPalette(palette);
        // Queued events are delivered first, then the rest of the loop is run, so when switchTo
        // returns the widgets have seen the new palette and can be checked at once.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // The palette outlives a single test. Setting it to light before and after each one gives
    // every test the same start and keeps a dark palette from reaching tests that run later. No
    // test widgets exist yet at this point, so no events need to be processed.
    ThemeBindingTest() { QApplication::setPalette(VelarinTheme::lightPalette()); }
    ~ThemeBindingTest() override { QApplication::setPalette(VelarinTheme::lightPalette()); }
};

TEST_F(ThemeBindingTest, BoundTextTakesTheRoleOfTheAppearanceAfterEachSwitch) {
    QWidget window;
    auto* label = new QLabel(QStringLiteral("вторичный"), &window);
    auto* button = new QPushButton(QStringLiteral("удалить"), &window);
    window.show();
    ThemeBinding::foreground(label, Role::Secondary);
    ThemeBinding::foreground(button, Role::Negative);
    // Binding must colour the widget at once, as no switch has happened yet.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), VelarinTheme::color(Role::Secondary, false));

    switchTo(VelarinTheme::darkPalette());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), VelarinTheme::color(Role::Secondary, true));
    // A button draws its text with ButtonText where a label uses WindowText, so the binding has to
    // set the entry that fits the widget.
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), VelarinTheme::color(Role::Negative, true));
    // Roles nobody bound still come from the application.
    EXPECT_EQ(label->palette().color(QPalette::Window), VelarinTheme::color(Role::Canvas, true));

    // The way back shows that the binding lasts beyond the first switch.
    switchTo(VelarinTheme::lightPalette());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), VelarinTheme::color(Role::Secondary, false));
}

TEST_F(ThemeBindingTest, WidgetBuiltUnderDarkFollowsTheSwitchToLight) {
    // The switch comes before the widgets are made, so their first colours must come from the dark
    // palette and not from a light default.
    switchTo(VelarinTheme::darkPalette());
    QWidget window;
    auto* footer = new QWidget(&window);
    ThemeBinding::background(footer, Role::Card);
    auto* symbol = new QLabel(&window);
    ThemeBinding::symbol(symbol, QLatin1StringView("lock.shield"), Role::Secondary, 16);
    window.show();
    const QImage before = symbol->pixmap().toImage();
    EXPECT_EQ(footer->palette().color(QPalette::Window), VelarinTheme::color(Role::Card, true));

    switchTo(VelarinTheme::lightPalette());
    EXPECT_EQ(footer->palette().color(QPalette::Window), VelarinTheme::color(Role::Card, false));
    // The label holds a finished pixmap, which a palette change alone would not recolour. A
    // different image therefore means that the binding drew the symbol again, provided that
    // Secondary differs between the appearances.
    EXPECT_NE(symbol->pixmap().toImage(), before) << "the symbol was not drawn anew in the new colour";
}
