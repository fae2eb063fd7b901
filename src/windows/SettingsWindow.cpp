#include "windows/SettingsWindow.h"

#include <QKeyEvent>
#include <QVBoxLayout>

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

void SettingsWindow::present() {
    if (m_makeContent) {
        setContent(std::exchange(m_makeContent, nullptr)(this));
    }
    show();
    raise();
    activateWindow();
}
