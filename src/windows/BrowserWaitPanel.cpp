#include "windows/BrowserWaitPanel.h"

#include "live/BrowserWebAuthorizer.h"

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
        connect(m_authorizer, &BrowserWebAuthorizer::waitingChanged, this, &BrowserWaitPanel::refresh);
        connect(m_authorizer, &QObject::destroyed, this, &QWidget::hide);
    }
    refresh();
}

bool BrowserWaitPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        place();
    }
    return false;
}

void BrowserWaitPanel::place() {
    QWidget* host = parentWidget();
    if (!host || (host->layout() && host->layout()->indexOf(this) >= 0)) {
        return; // laid out by its host
    }
    const int height = hasHeightForWidth() ? heightForWidth(host->width()) : sizeHint().height();
    setGeometry(0, 0, host->width(), std::max(height, sizeHint().height()));
    raise();
}

void BrowserWaitPanel::refresh() {
    const bool waiting = m_authorizer && m_authorizer->isWaiting();
    if (waiting) {
        m_text->setText(text(m_purpose ? m_purpose() : Purpose::SignIn));
        place();
    }
    setVisible(waiting);
}
