/*
 * Sets up a separate window of fixed width with an empty layout.
 */
#include "ui/SettingsWindow.h"

#include <QVBoxLayout>

namespace {

constexpr int kWidth = 480;
constexpr int kMinimumHeight = 200;

} // namespace

SettingsWindow::SettingsWindow(QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Настройки"));
    setFixedWidth(kWidth);
    setMinimumHeight(kMinimumHeight);
    new QVBoxLayout(this);
}

void SettingsWindow::present() {
    show();
    // show() does nothing for a window already visible, perhaps behind others, so it is also
    // raised and activated.
    raise();
    activateWindow();
}
