/*
 * Ties a panel's visibility to whether the authorizer is waiting. The button only asks the
 * authorizer to cancel; the panel goes away when a later waitingChanged finds the wait over.
 */
#include "ui/BrowserWaitPanel.h"

#include "live/BrowserWebAuthorizer.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

BrowserWaitPanel::BrowserWaitPanel(BrowserWebAuthorizer* authorizer, QWidget* parent)
    : QWidget(parent)
    , m_authorizer(authorizer) {
    auto* text = new QLabel(
        QStringLiteral("Подтвердите вход в браузере. Окно браузера можно закрыть после подтверждения."),
        this);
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
        connect(m_authorizer, &BrowserWebAuthorizer::waitingChanged, this, &BrowserWaitPanel::refresh);
        // A destroyed authorizer sends no more waitingChanged, so the panel would otherwise stay
        // up.
        connect(m_authorizer, &QObject::destroyed, this, &QWidget::hide);
    }
    // Picks up a wait that began before the panel existed; with no authorizer it hides the panel.
    refresh();
}

void BrowserWaitPanel::refresh() {
    setVisible(m_authorizer && m_authorizer->isWaiting());
}
