#include "screens/RequestRow.h"

#include "screens/logic/RequestList.h"
#include "ui/ElidedLabel.h"
#include "ui/PersonAvatar.h"
#include "ui/ThemeBinding.h"
#include "ui/PlainLabel.h"
#include "ui/StatusPill.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kRowSpacing = 8;
constexpr int kRowVerticalPadding = 6;
constexpr int kSidePadding = 8;
constexpr qreal kRowAvatarSize = 26;

void tint(QLabel* label, VelarinTheme::Role role) {
    ThemeBinding::foreground(label, role);
}

} // namespace

RequestRow::RequestRow(const LiveRequest& item, QWidget* parent)
    : QWidget(parent)
    , m_id(item.id)
    , m_name(item.person.displayName()) {
    auto* title = new ElidedLabel(item.title, this);
    title->setObjectName(QStringLiteral("requestRowTitle"));
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    // One line, elided, the whole title in the tooltip: the row's height is fixed when the list
    // makes it, before its width is known, so a wrapped title would be cut.

    auto* top = new QHBoxLayout;
    top->addWidget(title, 1, Qt::AlignVCenter);
    top->addWidget(new StatusPill(item.status, this), 0, Qt::AlignVCenter);

    m_nameLabel = plainLabel(m_name, this);
    m_nameLabel->setObjectName(QStringLiteral("requestRowName"));
    m_nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_nameLabel->setAccessibleName(m_name);
    tint(m_nameLabel, VelarinTheme::Role::Secondary);

    auto* date = plainLabel(rowDateLabel(item.createdAt), this);
    date->setObjectName(QStringLiteral("requestRowDate"));
    date->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    tint(date, VelarinTheme::Role::Tertiary);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new PersonAvatar(item.person, kRowAvatarSize, this), 0, Qt::AlignVCenter);
    bottom->addWidget(m_nameLabel, 1, Qt::AlignVCenter);
    bottom->addWidget(date, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSidePadding, kRowVerticalPadding, kSidePadding, kRowVerticalPadding);
    column->setSpacing(kRowSpacing);
    column->addLayout(top);
    column->addLayout(bottom);
}

void RequestRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideName();
}

// One line: a long name ends in an ellipsis rather than pushing the date out.
void RequestRow::elideName() {
    m_nameLabel->setText(m_nameLabel->fontMetrics().elidedText(m_name, Qt::ElideRight, m_nameLabel->width()));
}
