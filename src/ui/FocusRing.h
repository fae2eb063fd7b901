#pragma once

#include <QWidget>

// A ring in the theme's focus colour around a control while it has the keyboard focus, for
// controls whose own drawing shows none (custom-painted cards, flat and link-like buttons). It is a
// child drawn over the control and lets every mouse event through to it.
class FocusRing final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 2;
    static constexpr qreal kRadius = 6;

    // Adds a ring to `control`; the ring lives and dies with it.
    static FocusRing* attach(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FocusRing(QWidget* control);
};
