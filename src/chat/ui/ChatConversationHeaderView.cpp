#include "chat/ui/ChatConversationHeaderView.h"

#include "ui/ElidedLabel.h"
#include "ui/IconButton.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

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
    m_title = new ElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("conversationHeaderTitle"));
    m_title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));

    // Elided in a narrow window, whole in its tooltip: the header's buttons share the row.
    auto* encryption =
        new ElidedLabel(QStringLiteral("End-to-end шифрование · ключи только на устройствах"), this);
    encryption->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(encryption, VelarinTheme::Role::Secondary);

    m_safety = new QLabel(this);
    m_safety->setObjectName(QStringLiteral("conversationSafetyNumber"));
    m_safety->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(qRound(VelarinTheme::pixelSize(VelarinTheme::TextStyle::Caption2)));
    m_safety->setFont(mono);
    ThemeBinding::foreground(m_safety, VelarinTheme::Role::Secondary);
    m_safety->hide();

    m_materials = callButton(QStringLiteral("materialsButton"), Symbols::rectangle3Group,
                             QStringLiteral("Ссылки, фото и файлы"), this);
    connect(m_materials, &QToolButton::clicked, this, &ChatConversationHeaderView::materialsRequested);
    m_search = callButton(QStringLiteral("searchButton"), Symbols::magnifyingglass,
                          QStringLiteral("Поиск сообщений"), this);
    connect(m_search, &QToolButton::clicked, this, &ChatConversationHeaderView::searchToggled);
    m_audio = callButton(QStringLiteral("audioCallButton"), Symbols::phoneFill,
                         QStringLiteral("Защищённый аудиозвонок"), this);
    connect(m_audio, &QToolButton::clicked, this, [this] { Q_EMIT callRequested(CallState::Media::Audio); });
    m_video = callButton(QStringLiteral("videoCallButton"), Symbols::videoFill,
                         QStringLiteral("Защищённый видеозвонок"), this);
    connect(m_video, &QToolButton::clicked, this, [this] { Q_EMIT callRequested(CallState::Media::Video); });

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(encryption);
    texts->addWidget(m_safety);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->addLayout(texts, 1);
    row->addWidget(m_materials, 0, Qt::AlignVCenter);
    row->addWidget(m_search, 0, Qt::AlignVCenter);
    row->addWidget(m_audio, 0, Qt::AlignVCenter);
    row->addWidget(m_video, 0, Qt::AlignVCenter);
}

void ChatConversationHeaderView::setTitle(const QString& title) {
    m_title->setText(title);
}

void ChatConversationHeaderView::setSafetyNumber(const std::optional<chat_header::SafetyNumberLine>& line) {
    m_safety->setVisible(line.has_value());
    m_safety->setText(line ? line->text : QString());
    // Plain in the tooltip too, though a number carries no markup.
    m_safety->setToolTip(line ? QStringLiteral("<qt>%1</qt>").arg(line->tooltip.toHtmlEscaped()) : QString());
}

void ChatConversationHeaderView::setCallButtonsEnabled(bool enabled) {
    m_audio->setEnabled(enabled);
    m_video->setEnabled(enabled);
}
