#pragma once

#include <QWidget>

class QVariantAnimation;

// An indeterminate progress indicator: a ring of fading spokes that turns while it is shown. The
// animation runs only while the widget is visible, so hidden spinners cost nothing.
class ActivitySpinner final : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(int side, QWidget* parent = nullptr);

    [[nodiscard]] bool isSpinning() const;
    [[nodiscard]] QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const int m_side;
    QVariantAnimation* m_animation = nullptr;
    int m_step = 0;
};
