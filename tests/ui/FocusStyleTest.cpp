#include "ui/FocusStyle.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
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
    window.setAttribute(Qt::WA_KeyboardFocusChange, true);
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

} // namespace
