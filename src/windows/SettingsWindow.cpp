#include "windows/SettingsWindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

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

void SettingsWindow::setContent(QWidget* content) {
    m_makeContent = nullptr;
    if (content == m_content) {
        return;
    }
    delete m_content.data();
    m_content = content;
    if (content) {
        // The content brings its own padding.
        layout()->setContentsMargins(0, 0, 0, 0);
        content->setParent(this);
        layout()->addWidget(content);
    }
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // A window of its own, not a dialog: Escape closes it as it closes a sheet.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::setContentMaker(std::function<QWidget*(QWidget* parent)> make) {
    setContent(nullptr);
    m_makeContent = std::move(make);
}

void SettingsWindow::setMainWindow(QWidget* window) {
    m_mainWindow = window;
}

QRect SettingsWindow::placement(QSize size, const std::optional<QRect>& over, const QRect& area) {
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(over ? over->center() : area.center());
    // Inside the area; a window larger than the area keeps its top left corner in it.
    placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() + 1 - size.width())));
    placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() + 1 - size.height())));
    return placed;
}

// Left to the window manager, a window with no parent may open anywhere (a corner of the screen);
// the settings belong with the main window.
void SettingsWindow::placeOverMainWindow() {
    QScreen* screen = m_mainWindow ? m_mainWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const bool mainShown = m_mainWindow && m_mainWindow->isVisible() && !m_mainWindow->isMinimized();
    if (!testAttribute(Qt::WA_Resized)) {
        adjustSize();
    }
    setScreen(screen);
    const QRect placed = placement(frameGeometry().size(),
                                   mainShown ? std::optional(m_mainWindow->frameGeometry()) : std::nullopt,
                                   screen->availableGeometry());
    move(placed.topLeft());
}

void SettingsWindow::present() {
    if (m_makeContent) {
        setContent(std::exchange(m_makeContent, nullptr)(this));
    }
    if (!isVisible()) {
        placeOverMainWindow();
    }
    show();
    raise();
    activateWindow();
}
