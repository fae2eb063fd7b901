/*
 * Checks the focus ring FocusStyle draws, the standard icons it hands out and what a window using
 * it loads at startup. The ring tests grab a control without and then with focus and count the
 * pixels that changed strongly. The icon tests compare images with Fusion's after the style that
 * answered has been destroyed. The startup test runs in a child process, because the plugins found
 * in a process depend on all that ran there before.
 */
#include "ui/FocusStyle.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <link.h>
#include <memory>
#include <ostream>

namespace {

struct ControlCase {
    const char* name;
    std::function<QWidget*(QWidget* parent)> make;
    bool dark;
};

void PrintTo(const ControlCase& row, std::ostream* out) {
    *out << row.name;
}

// How many pixels of `with` differ from `without` by at least 3:1: the part of the focus sign that a
// reader with low vision still sees.
int visiblyChanged(const QImage& without, const QImage& with) {
    // The loops take their bounds from `with` and read `without` at the same places, so both grabs
    // must have the same size. A text cursor one pixel wide and 20 high can add only 20 to this
    // count.
    int count = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (VelarinTheme::contrast(with.pixelColor(x, y), without.pixelColor(x, y)) >= 3.0) {
                ++count;
            }
        }
    }
    return count;
}

class FocusStyleTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(FocusStyleTest, KeyboardFocusShowsARingOfThreeToOneAgainstWhatItCovers) {
    const ControlCase& c = GetParam();
    // Declared before the window so that it is destroyed after it: setStyle takes no ownership,
    // and the control needs the style for as long as it lives.
    FocusStyle style;
    QWidget window;
    window.setPalette(c.dark ? VelarinTheme::darkPalette() : VelarinTheme::lightPalette());
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);
    auto* elsewhere = new QLineEdit(&window);
    QWidget* control = c.make(&window);
    control->setStyle(&style);
    column->addWidget(elsewhere);
    column->addWidget(control);
    window.resize(320, 140);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Styles see this attribute as State_KeyboardFocusChange and may draw a ring only when it is
    // set. It is on before both grabs, so it cannot itself be the difference between them.
    window.setAttribute(Qt::WA_KeyboardFocusChange, true);
    // Another widget holds the focus during the first grab; if the control already had it, the two
    // images would show no change.
    elsewhere->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();

    const QRect area = control->geometry();
    const QImage without = window.grab(area).toImage();
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(control->hasFocus());
    QApplication::processEvents();
    const QImage with = window.grab(area).toImage();

    // At least one long side's worth of the ring: a cursor or a tint does not count.
    EXPECT_GE(visiblyChanged(without, with), area.width()) << area.width() << "x" << area.height();
}

QWidget* lineEdit(QWidget* parent) {
    return new QLineEdit(QStringLiteral("текст"), parent);
}

QWidget* checkBox(QWidget* parent) {
    return new QCheckBox(QStringLiteral("Код совпадает"), parent);
}

QWidget* comboBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->addItems({QStringLiteral("Светлое"), QStringLiteral("Тёмное")});
    return box;
}

QWidget* pushButton(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("Отмена"), parent);
    // An auto-default button can gain a default look when it takes the focus. With that off, the
    // change between the grabs comes from the focus sign.
    button->setAutoDefault(false);
    return button;
}

INSTANTIATE_TEST_SUITE_P(Controls, FocusStyleTest,
                         ::testing::Values(ControlCase{"LineEditLight", lineEdit, false},
                                           ControlCase{"LineEditDark", lineEdit, true},
                                           ControlCase{"CheckBoxLight", checkBox, false},
                                           ControlCase{"CheckBoxDark", checkBox, true},
                                           ControlCase{"ComboBoxLight", comboBox, false},
                                           ControlCase{"ComboBoxDark", comboBox, true},
                                           ControlCase{"PushButtonLight", pushButton, false},
                                           ControlCase{"PushButtonDark", pushButton, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The style's icons are the base style's images, however late they are made.
struct IconCase {
    const char* name;
    QStyle::StandardPixmap pixmap;
};

void PrintTo(const IconCase& row, std::ostream* out) {
    *out << row.name;
}

class FocusStyleIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(FocusStyleIconTest, StandardIconShowsTheBaseStylesImage) {
    const QStyle::StandardPixmap pixmap = GetParam().pixmap;
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QIcon expected = fusion->standardIcon(pixmap);
    ASSERT_FALSE(expected.isNull());
    QWidget owner;
    // The casts give both list entries one type, without which the list could not be deduced. The
    // icon is asked for with no widget and with one, since a style may take either.
    for (const QWidget* widget :
         {static_cast<const QWidget*>(nullptr), static_cast<const QWidget*>(&owner)}) {
        auto style = std::make_unique<FocusStyle>();
        const QIcon icon = style->standardIcon(pixmap, nullptr, widget);
        // Made after the style that answered is gone: the application's style stands in.
        style.reset();
        EXPECT_FALSE(icon.isNull());
        EXPECT_EQ(icon.pixmap(16).toImage(), expected.pixmap(16).toImage());
        EXPECT_EQ(icon.pixmap(64).toImage(), expected.pixmap(64).toImage());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Icons, FocusStyleIconTest,
    ::testing::Values(IconCase{"MenuBarOverflow", QStyle::SP_ToolBarHorizontalExtensionButton},
                      IconCase{"ToolBarOverflow", QStyle::SP_ToolBarVerticalExtensionButton},
                      IconCase{"Warning", QStyle::SP_MessageBoxWarning},
                      IconCase{"DialogOk", QStyle::SP_DialogOkButton}),
    [](const auto& info) { return std::string(info.param.name); });

bool imagePluginLoaded() {
    bool loaded = false;
    // The callback must convert to a plain function pointer, so it captures nothing and reports
    // through the data pointer. Returning 0 lets the walk go on to the next loaded object.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // Qt keeps its image format plugins in a directory named imageformats, so the path of
            // a loaded library gives its kind away.
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/imageformats/")) {
                *static_cast<bool*>(data) = true;
            }
            return 0;
        },
        &loaded);
    return loaded;
}

// Reading a built-in image without a format hint loads every image plugin; a window with a menu
// bar that never overflows has no image to read.
TEST(FocusStyleStartupTest, WindowWithMenuBarLoadsNoImagePlugin) {
    // This style starts the test program anew for the child instead of just forking, so plugins
    // that earlier tests loaded here are not inherited and cannot change the exit code.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QApplication::setStyle(new FocusStyle);
            QMainWindow window;
            window.menuBar()->addMenu(QStringLiteral("Файл"));
            window.resize(480, 200);
            window.show();
            QApplication::processEvents();
            // Ends without the exit-time leak check: the child leaves its application and fonts alive.
            std::_Exit(imagePluginLoaded() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
