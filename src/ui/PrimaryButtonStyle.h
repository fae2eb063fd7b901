#pragma once

#include <QProxyStyle>

class QAbstractButton;

// The look of the primary action buttons: the label in the headline font, on-accent text on an accent
// rounded rectangle; lighter under the pointer, dimmed to 72 % while pressed, a faint grey fill with
// dimmed text when disabled, and a ring in the focus colour while it has the keyboard focus. Nothing
// changes size between states.
class PrimaryButtonStyle final : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int kHorizontalPadding = 20;
    static constexpr int kVerticalPadding = 11;
    static constexpr qreal kCornerRadius = 10;
    static constexpr qreal kPressedOpacity = 0.72;
    static constexpr int kHoverLighter = 108;
    static constexpr qreal kFocusRingWidth = 2;

    PrimaryButtonStyle();

    // Gives `button` the primary look; one shared style object serves every primary button.
    static void apply(QAbstractButton* button);

    // The fill of the button's background: the accent, dimmed while pressed.
    [[nodiscard]] static QColor fill(bool pressed);

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
};
