/*
 * Keeps a warning icon and a wrapping label in one row, and shows or hides the whole row by
 * whether setText was last given a value.
 */
#include "screens/ErrorText.h"

#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

constexpr int kIconSide = 14;

} // namespace

ErrorText::ErrorText(QWidget* parent)
    : QWidget(parent) {
    m_icon = new QLabel(this);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ThemeBinding::foreground(m_label, VelarinTheme::Role::Negative);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addWidget(m_label, 1);
    // Hidden explicitly, so that showing the parent does not bring up an empty row.
    setVisible(false);
}

void ErrorText::setText(const std::optional<QString>& text) {
    // Most screens never fail: the symbol is drawn, and follows the appearance, from the first text on.
    if (text && !m_iconBound) {
        ThemeBinding::symbol(m_icon, Symbols::exclamationmarkTriangleFill, VelarinTheme::Role::Negative,
                             kIconSide);
        m_iconBound = true;
    }
    m_text = text;
    m_label->setText(text.value_or(QString()));
    // Visibility follows the optional and not the text: an empty string that is present still
    // shows the icon.
    setVisible(text.has_value());
}
