/*
 * Shows a centred placeholder made of a symbol, a title and an optional description. The
 * description can be replaced later through setDescription(), which the constructor also uses for
 * the first one.
 */
#include "screens/UnavailableContent.h"

#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kUnavailableSymbolSide = 34;

} // namespace

UnavailableContent::UnavailableContent(const QString& title, QLatin1StringView symbol,
                                       const std::optional<QString>& description, QWidget* parent)
    : QWidget(parent) {
    auto* icon = new QLabel(this);
    ThemeBinding::symbol(icon, symbol, VelarinTheme::Role::Secondary, kUnavailableSymbolSide);
    icon->setAlignment(Qt::AlignCenter);

    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title3, QFont::Bold, font()));

    m_description = new QLabel(this);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    ThemeBinding::foreground(m_description, VelarinTheme::Role::Secondary);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    // This stretch and the one at the end share the spare height equally, which keeps the group in
    // the vertical middle.
    column->addStretch();
    column->addWidget(icon);
    column->addWidget(m_title);
    column->addWidget(m_description);
    column->addStretch();
    // Called last, because it writes to the label created above.
    setDescription(description);
}

void UnavailableContent::setDescription(const std::optional<QString>& description) {
    // The flag tells an absent description from an empty one, which the label's text alone cannot
    // do. Visibility would not serve either: a label also counts as not visible while its parent
    // is hidden.
    m_hasDescription = description.has_value();
    m_description->setText(description.value_or(QString()));
    m_description->setVisible(m_hasDescription);
}

QString UnavailableContent::title() const {
    return m_title->text();
}

std::optional<QString> UnavailableContent::description() const {
    if (!m_hasDescription) {
        return std::nullopt;
    }
    return m_description->text();
}
