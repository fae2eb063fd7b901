#pragma once

#include "calls/ui/CallControls.h"

#include <QAbstractButton>

class QLabel;

// A call control: a symbol on a coloured disc with a caption under it. The caption is a child label
// drawn on the stage, so it stays readable whatever the disc's colour; the button itself has no text
// and carries its caption as its accessible name. A disabled button ignores clicks and draws dimmed.
class CallRoundButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 76;
    static constexpr int kDisc = 52;
    static constexpr int kSpacing = 7;
    static constexpr int kSymbol = 22;

    explicit CallRoundButton(QWidget* parent = nullptr);

    // Draws `symbol` once, as buttons on a screen of `scale` draw it, so that the first button to show
    // it finds it drawn: a theme symbol's first drawing reads and parses its file.
    static void prepareSymbol(QLatin1StringView symbol, qreal scale);

    // Caption, symbol, disc colour and whether it takes clicks.
    void setControl(const CallControl& control);
    [[nodiscard]] const CallControl& control() const { return m_control; }
    [[nodiscard]] QString title() const { return m_control.title; }
    [[nodiscard]] QLabel* caption() const { return m_caption; }
    // Lets the caption wrap instead of staying on one line (the device menu's button).
    void setCaptionWraps(bool wraps);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;

private:
    [[nodiscard]] QRect discRect() const;
    [[nodiscard]] QColor discColour() const;

    CallControl m_control;
    QLabel* m_caption = nullptr;
};
