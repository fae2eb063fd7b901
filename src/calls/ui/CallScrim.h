#pragma once

#include <QWidget>

class QEvent;

// The shade between the peer's picture and the texts over it: black bands behind the header and
// the control bar, solid where the texts stand and fading into the picture beyond them, so white
// and grey text stays readable over a bright picture as over a dark one. It covers the window,
// draws only its two bands, and lets every mouse event through.
class CallScrim final : public QWidget {
    Q_OBJECT
public:
    // Dark enough that the window's secondary grey keeps 4.5:1 over a white picture.
    static constexpr qreal kOpacity = 0.75;
    static constexpr int kFade = 40;

    // Shades behind `header` and `bar`, siblings of the scrim, and follows them as they move.
    CallScrim(QWidget* header, QWidget* bar, QWidget* parent);

    // The solid shade runs from the top down to the header's text (its bottom less `headerInset`)
    // and from the bar's content (its top plus `barInset`) to the bottom; each fades out over kFade
    // beyond that.
    void setInsets(int headerInset, int barInset);
    [[nodiscard]] int topEnd() const;
    [[nodiscard]] int bottomStart() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* const m_header;
    QWidget* const m_bar;
    int m_headerInset = 0;
    int m_barInset = 0;
};
