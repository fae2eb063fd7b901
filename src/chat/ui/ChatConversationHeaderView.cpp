/*
 * Lays out the bar above an open conversation and turns its clicks into signals for the owner to
 * act on. Data flows inward through the setters, which hand the title and safety-number line
 * straight to the title button and keep no copy here. Control flows outward: no click changes
 * anything in this widget, so a panel, search or call opens only if a listener reacts.
 */
#include "chat/ui/ChatConversationHeaderView.h"

#include "chat/ui/ChatHeaderTitleButton.h"
#include "ui/IconButton.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace {

// Serves all four icon buttons, not just the two that start calls, so a change here alters the
// materials and search buttons too.
QToolButton* callButton(const QString& name, QLatin1StringView symbol, const QString& tooltip,
                        QWidget* parent) {
    QToolButton* button = iconButton(name, tooltip, parent);
    ThemeBinding::symbol(button, symbol, VelarinTheme::Role::Text);
    return button;
}

} // namespace

ChatConversationHeaderView::ChatConversationHeaderView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("conversationHeader"));
    m_titleButton = new ChatHeaderTitleButton(this);
    // The title and the materials button raise the same signal, so a listener cannot tell which
    // one was clicked.
    connect(m_titleButton, &QAbstractButton::clicked, this, &ChatConversationHeaderView::materialsRequested);

    m_materials = callButton(QStringLiteral("materialsButton"), Symbols::rectangle3Group,
                             QStringLiteral("Ссылки, фото и файлы"), this);
    connect(m_materials, &QToolButton::clicked, this, &ChatConversationHeaderView::materialsRequested);
    m_search = callButton(QStringLiteral("searchButton"), Symbols::magnifyingglass,
                          QStringLiteral("Поиск сообщений"), this);
    connect(m_search, &QToolButton::clicked, this, &ChatConversationHeaderView::searchToggled);
    m_audio = callButton(QStringLiteral("audioCallButton"), Symbols::phoneFill,
                         QStringLiteral("Защищённый аудиозвонок"), this);
    // A click carries only a checked flag, so the lambda supplies the media kind that the signal
    // needs.
    connect(m_audio, &QToolButton::clicked, this, [this] { Q_EMIT callRequested(CallState::Media::Audio); });
    m_video = callButton(QStringLiteral("videoCallButton"), Symbols::videoFill,
                         QStringLiteral("Защищённый видеозвонок"), this);
    connect(m_video, &QToolButton::clicked, this, [this] { Q_EMIT callRequested(CallState::Media::Video); });

    // The title button's frame stands a little out of the row's inset, so its text lines up with it.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 12, 6);
    row->addWidget(m_titleButton, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which holds the title at the left edge and the buttons at
    // the right.
    row->addStretch(1);
    row->addWidget(m_materials, 0, Qt::AlignVCenter);
    row->addWidget(m_search, 0, Qt::AlignVCenter);
    row->addWidget(m_audio, 0, Qt::AlignVCenter);
    row->addWidget(m_video, 0, Qt::AlignVCenter);
}

ElidedLabel* ChatConversationHeaderView::title() const {
    return m_titleButton->title();
}

QLabel* ChatConversationHeaderView::safetyNumber() const {
    return m_titleButton->safetyNumber();
}

void ChatConversationHeaderView::setTitle(const QString& title) {
    m_titleButton->setTitle(title);
}

void ChatConversationHeaderView::setSafetyNumber(const std::optional<chat_header::SafetyNumberLine>& line) {
    m_titleButton->setSafetyNumber(line);
}

// Only the two call buttons follow this flag; materials and search stay usable. A disabled button
// emits no click, so callRequested cannot come from here while it is off.
void ChatConversationHeaderView::setCallButtonsEnabled(bool enabled) {
    m_audio->setEnabled(enabled);
    m_video->setEnabled(enabled);
}
