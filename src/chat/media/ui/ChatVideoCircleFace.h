#pragma once

#include <QImage>
#include <QWidget>

class ActivitySpinner;
class ChatInlinePlayerBinding;

// The round face of a video circle: black disc, the video filling it (or a camera symbol before
// there is a player), the spinner or the play symbol, and the progress ring from the top
// clockwise. A click inside the disc plays or pauses, unless a call uses the media.
class ChatVideoCircleFace final : public QWidget {
    Q_OBJECT
public:
    ChatVideoCircleFace(ChatInlinePlayerBinding& binding, QWidget* parent = nullptr);
    ~ChatVideoCircleFace() override;

    // Shows the player's picture.
    void takePicture(const QImage& picture);
    // The last picture received; null before the first.
    [[nodiscard]] const QImage& frame() const { return m_frame; }
    // The share of the ring drawn, 0 to 1.
    [[nodiscard]] double progress() const;

    void refresh();

Q_SIGNALS:
    // Drawn for the first time since shown: the circle has come on screen.
    void cameOnScreen();

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    [[nodiscard]] bool insideDisc(const QPointF& point) const;

    ChatInlinePlayerBinding& m_binding;
    ActivitySpinner* const m_spinner;
    QImage m_frame;
    bool m_pressed = false;
    bool m_onScreen = false;
};
