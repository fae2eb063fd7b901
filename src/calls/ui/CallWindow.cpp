#include "calls/ui/CallWindow.h"

#include "calls/ui/CallStatusView.h"
#include "calls/ui/CallWindowView.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabs.h"
#include "ui/ElidedLabel.h"
#include "ui/VelarinTheme.h"

#include <QEvent>
#include <QKeySequence>
#include <QKeyEvent>
#include <QVBoxLayout>

CallWindow::CallWindow(const QUuid& tabID, AccountTabs& accounts, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_tabID(tabID)
    , m_tab(accounts.tab(tabID)) {
    build(m_tab ? &m_tab->calls() : nullptr, accounts.clock());
    if (m_tab) {
        connect(m_tab, &AccountTab::titleChanged, this, &CallWindow::refreshTitle);
        // A tab that goes leaves the window titled for no tab.
        connect(m_tab, &QObject::destroyed, this, &CallWindow::refreshTitle, Qt::QueuedConnection);
    }
    refreshTitle();
}

CallWindow::CallWindow(CallService& calls, Clock& clock, const QString& title, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_fixedTitle(title) {
    build(&calls, clock);
    setWindowTitle(title);
}

void CallWindow::build(CallService* calls, Clock& clock) {
    // Dark in every appearance: the palette is the window's own, not the application's.
    setPalette(VelarinTheme::darkPalette());
    setAutoFillBackground(true);
    // The view covers the whole window with its own backdrop: filling the window first would paint
    // every pixel twice.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);
    m_view = new CallWindowView(calls, clock, this);
    // The window opens with the focus on no button: a key pressed while a call rings in unasked must
    // neither answer nor decline it.
    m_view->setFocusPolicy(Qt::ClickFocus);
    m_view->setFocus();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

AccountTab* CallWindow::tab() const {
    return m_tab;
}

QLabel* CallWindow::nameLabel() const {
    return m_view->nameLabel();
}

QLabel* CallWindow::statusLabel() const {
    return m_view->statusView()->label();
}

void CallWindow::refreshTitle() {
    if (!m_fixedTitle.isEmpty()) {
        return;
    }
    setWindowTitle(m_tab ? QStringLiteral("Velarin — ") + m_tab->title()
                         : QStringLiteral("Velarin — звонок"));
}

void CallWindow::keyPressEvent(QKeyEvent* event) {
    // Both keys only hide the window, as its close button does: neither ever ends the call.
    if (event->matches(QKeySequence::Close) ||
        (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CallWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The application's appearance change reaches every window; this one stays dark.
    if (event->type() == QEvent::PaletteChange && palette() != VelarinTheme::darkPalette()) {
        setPalette(VelarinTheme::darkPalette());
    }
}
