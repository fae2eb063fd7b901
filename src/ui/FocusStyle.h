#pragma once

#include <QProxyStyle>

// The application's style: Fusion, with the keyboard focus of standard controls (line edits, check
// and radio boxes, combo boxes, push and tool buttons, the current item of a list) drawn as a ring
// in the theme's focus colour. Fusion derives its own focus outline from the palette's highlight,
// which is the pale selection colour here, and so all but disappears on the light canvas. The ring
// is drawn inside the control's rectangle, so no control changes size with its focus. A push
// button's ring shows whenever it has the focus, a field's only when the keyboard moved it there.
class FocusStyle final : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr qreal kRingWidth = 2;
    static constexpr qreal kRingRadius = 4;

    FocusStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    // Asked without an option, the base style's icon is made when first drawn: see DeferredIcon.
    [[nodiscard]] QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                                     const QWidget* widget = nullptr) const override;
};
