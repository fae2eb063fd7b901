#pragma once

#include <QPointer>
#include <QWidget>

// A ring in the theme's focus colour around a control while it has the keyboard focus, for
// controls whose own drawing shows none (custom-painted cards, flat and link-like buttons). The ring
// stands outside the control, a gap away from its edge, so it never crosses the control's text: it is
// a sibling of the control drawn over it, kept to the parent's area, and lets every mouse event
// through. It follows the control's place, visibility and focus, and goes with it.
class FocusRing final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 2;
    static constexpr int kGap = 1;
    static constexpr qreal kRadius = 6;

    // Adds a ring to `control`; the ring lives and dies with it.
    static FocusRing* attach(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FocusRing(QWidget* control);
    void follow();

    const QPointer<QWidget> m_control;
};
