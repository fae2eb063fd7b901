#pragma once

#include "ui/VelarinTheme.h"

#include <QFrame>
#include <QLatin1StringView>

class QHBoxLayout;
class QLabel;

// One card of the pairing overlay: a row of the symbol in its tint, the card's elements side by
// side and a spacer, on the card colour in a rounded rectangle with a soft shadow. Texts inside use
// the footnote size unless they set their own. The tint is a theme role, so the symbol follows an
// appearance change.
class PairingCard final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMaximumWidth = 560;

    PairingCard(QLatin1StringView symbol, VelarinTheme::Role tint, QWidget* parent = nullptr);

    // Appends an element after the previous ones, before the spacer.
    void addElement(QWidget* element);
    void addElement(QLayout* element);
    [[nodiscard]] QLatin1StringView symbol() const { return m_symbol; }
    [[nodiscard]] VelarinTheme::Role tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLatin1StringView m_symbol;
    VelarinTheme::Role m_tint;
    QHBoxLayout* m_row = nullptr;
};
