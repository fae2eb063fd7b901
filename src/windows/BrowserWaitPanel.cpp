/*
 * Shows a message and a Cancel button while the authorizer waits for the browser, and hides itself
 * otherwise. refresh() drives this from the authorizer's waiting state, choosing the text before
 * the panel appears. place() then sets the panel over the top of its parent, unless the parent's
 * layout already manages it. The authorizer is held weakly, so the panel may outlive it.
 */
#include "windows/BrowserWaitPanel.h"

#include "live/BrowserWebAuthorizer.h"
#include "ui/OverlaySlot.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

QString BrowserWaitPanel::text(Purpose purpose) {
    const QString closing = QStringLiteral(" Окно браузера можно закрыть после подтверждения.");
    switch (purpose) {
    case Purpose::SignIn:
        return QStringLiteral("Подтвердите вход в браузере.") + closing;
    case Purpose::Action:
        return QStringLiteral("Подтвердите действие в браузере.") + closing;
    case Purpose::Chats:
        return QStringLiteral("Подтвердите открытие чатов в браузере.") + closing;
    }
    return {};
}

BrowserWaitPanel::BrowserWaitPanel(BrowserWebAuthorizer* authorizer, QWidget* parent, PurposeSource purpose)
    : QWidget(parent)
    , m_purpose(std::move(purpose))
    , m_authorizer(authorizer) {
    // The class name is needed here: the local variable hides the static function of the same
    // name, even inside its own initializer.
    auto* text = new QLabel(BrowserWaitPanel::text(Purpose::SignIn), this);
    m_text = text;
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(text);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    layout->addStretch();

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_authorizer) {
            m_authorizer->cancel();
        }
    });
    if (m_authorizer) {
        // Once the authorizer is destroyed no further change of waiting can arrive, so its
        // destruction hides the panel directly.
        connect(m_authorizer, &BrowserWebAuthorizer::waitingChanged, this, &BrowserWaitPanel::refresh);
        connect(m_authorizer, &QObject::destroyed, this, &QWidget::hide);
    }
    // Sets the first state: hidden, or shown at once when the step was already waiting before the
    // panel was made.
    refresh();
}

bool BrowserWaitPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() &&
        (event->type() == QEvent::Resize || event->type() == OverlaySlot::changedEvent())) {
        place();
    }
    // The event is only observed; the host still handles it.
    return false;
}

namespace {

// Where the strip a call's pill keeps at the top of the host's page ends; 0 without one.
int callStripBottom(const QWidget* host) {
    // The lowest visible strip wins: ends at 40 and 56 give 56. Slots on a page that is not shown
    // are not visible, so they don't count.
    int bottom = 0;
    for (const OverlaySlot* slot : host->findChildren<OverlaySlot*>(OverlaySlots::kCallPill)) {
        if (slot->isVisible() && slot->height() > 0) {
            bottom = std::max(bottom, slot->mapTo(host, QPoint(0, slot->height())).y());
        }
    }
    return bottom;
}

} // namespace

void BrowserWaitPanel::place() {
    QWidget* host = parentWidget();
    if (!host || (host->layout() && host->layout()->indexOf(this) >= 0)) {
        return; // laid out by its host
    }
    // The wrapped text needs more height as the host narrows, so the height is asked for the
    // host's width and never goes below the size hint.
    const int height = hasHeightForWidth() ? heightForWidth(host->width()) : sizeHint().height();
    // Under a call's pill, which stands over every page: it would hide the text or Cancel.
    setGeometry(0, callStripBottom(host), host->width(), std::max(height, sizeHint().height()));
    raise();
}

void BrowserWaitPanel::refresh() {
    const bool waiting = m_authorizer && m_authorizer->isWaiting();
    // Text and geometry are set before the panel is shown, so it doesn't appear with the previous
    // step's wording or place.
    if (waiting) {
        m_text->setText(text(m_purpose ? m_purpose() : Purpose::SignIn));
        place();
    }
    setVisible(waiting);
}
