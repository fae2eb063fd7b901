/*
 * Draws one conversation row and lets it be refilled without building new widgets. The constructor
 * creates the labels once and then uses the same setRow() path as later updates. The stored row
 * decides the marker's shape, and applyColours() reads it back to choose a dot or a badge style.
 * The avatar's disc is painted by the row itself, beneath the label that holds the character.
 */
#include "chat/ui/ChatConversationRowView.h"

#include "ui/ElidedLabel.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kAvatarSide = 36;
constexpr int kDotSide = 9;
constexpr qreal kAvatarOpacity = 0.16;

// Writes a colour in style sheet form with alpha as a fraction from 0 to 1, so opaque red becomes
// rgba(255,0,0,1).
QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF());
}

} // namespace

ChatConversationRowView::ChatConversationRowView(const ChatConversationRow& row, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("conversationRow"));
    m_avatar = new QLabel(this);
    m_avatar->setObjectName(QStringLiteral("conversationAvatar"));
    // A label left to detect the format could render a title that looks like markup; plain text
    // shows it as typed.
    m_avatar->setTextFormat(Qt::PlainText);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_avatar->setFixedSize(kAvatarSide, kAvatarSide);
    m_avatar->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Body, QFont::DemiBold, font()));
    ThemeBinding::foreground(m_avatar, VelarinTheme::Role::Text);

    m_title = new ElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("conversationTitle"));
    m_subtitle = new ElidedLabel(QString(), this);
    m_subtitle->setObjectName(QStringLiteral("conversationSubtitle"));
    m_subtitle->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(m_subtitle, VelarinTheme::Role::Secondary);

    m_marker = new QLabel(this);
    m_marker->setObjectName(QStringLiteral("conversationMarker"));
    m_marker->setTextFormat(Qt::PlainText);
    m_marker->setAlignment(Qt::AlignCenter);
    m_marker->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption2, QFont::Bold, font()));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(10);
    layout->addWidget(m_avatar, 0, Qt::AlignVCenter);
    layout->addLayout(texts, 1);
    layout->addSpacing(8);
    layout->addWidget(m_marker, 0, Qt::AlignVCenter);

    // The row is set before the theme callback is registered because applyColours() reads the
    // marker kind from m_row.
    setRow(row);
    // The marker's style sheet holds fixed colour numbers, so it has to be rebuilt when the theme
    // changes.
    ThemeBinding::follow(this, [this] { applyColours(); });
}

void ChatConversationRowView::paintEvent(QPaintEvent*) {
    // The avatar's disc lies under its label: a faint accent whatever the appearance.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(VelarinTheme::withOpacity(VelarinTheme::accent(), kAvatarOpacity));
    // The label's geometry is in this widget's coordinates, so the disc follows the layout; the
    // fixed 36 by 36 size makes it a circle.
    painter.drawEllipse(m_avatar->geometry());
}

// Fills every part from the new row, including those the previous row set, so nothing stale
// remains. The row is stored first because the colours are chosen from it at the end.
void ChatConversationRowView::setRow(const ChatConversationRow& row) {
    m_row = row;
    m_avatar->setText(chat_list::avatarText(row.title));
    m_title->setText(row.title);
    m_subtitle->setText(row.subtitle);
    const chat_list::Marker& marker = row.marker;
    m_marker->setVisible(marker.kind != chat_list::Marker::Kind::None);
    // Only the unread badge carries text. The dot says nothing visually, so its meaning reaches
    // assistive tools through the accessible name.
    m_marker->setText(marker.kind == chat_list::Marker::Kind::UnreadBadge ? marker.text : QString());
    m_marker->setAccessibleName(marker.accessibilityLabel);
    if (marker.kind == chat_list::Marker::Kind::PendingRequestDot) {
        m_marker->setFixedSize(kDotSide, kDotSide);
    } else {
        // Undoes the fixed size of a dot, which sets both minimum and maximum. Without this, a row
        // going from pending request to unread would squeeze its badge into 9 by 9 pixels.
        m_marker->setMinimumSize(0, 0);
        m_marker->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    applyColours();
}

void ChatConversationRowView::applyColours() {
    const QColor accent = VelarinTheme::accent();
    if (m_row.marker.kind == chat_list::Marker::Kind::PendingRequestDot) {
        // The radius is an integer division, 9 / 2 = 4, which rounds the 9-pixel square into a
        // dot. It has no padding, as that would eat into the fixed size.
        m_marker->setStyleSheet(
            QStringLiteral("background:%1;border-radius:%2px;").arg(rgba(accent)).arg(kDotSide / 2));
    } else {
        // Text on the accent fill takes the colour made for it, which keeps its contrast.
        const QColor onAccent = VelarinTheme::color(VelarinTheme::Role::OnAccent, palette());
        // A row without a marker also takes this style, with no visible effect because setRow()
        // has hidden the label.
        m_marker->setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:8px;padding:3px 7px;")
                                    .arg(rgba(accent), rgba(onAccent)));
    }
}
