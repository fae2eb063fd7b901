/*
 * Paints a round video with its play badge, loading spinner and progress ring, and turns clicks on
 * the disc into toggle() on the shared binding. Playback state is read from the binding at paint
 * time; the face itself keeps just the latest frame, the pressed flag and whether it has been
 * painted since it was last hidden. refresh() and takePicture() only schedule a repaint, so
 * changes in playback show up once one of them is called.
 */
#include "chat/media/ui/ChatVideoCircleFace.h"

#include "chat/media/playback/ChatMediaPlayer.h"
#include "chat/media/ui/ChatInlinePlayerBinding.h"
#include "chat/media/ui/ChatMediaGlyphs.h"
#include "chat/media/ui/ChatVideoCirclePlayerView.h"
#include "ui/ActivitySpinner.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr int kPlayGlyphSide = 22;
constexpr int kPlayGlyphPadding = 16;
constexpr qreal kRingWidth = 4;
constexpr qreal kRingInset = 2;

// Where a picture of `picture` size lies to fill `target`, centred, the overflow cut off.
QRectF fillRect(QSizeF picture, const QRectF& target) {
    if (picture.isEmpty()) {
        return target;
    }
    // Expanding covers the whole target: a 640 × 480 picture over a 200 × 200 disc becomes about
    // 267 × 200 and sticks out some 33 on the left and right, which the caller's clip removes.
    const QSizeF scaled = picture.scaled(target.size(), Qt::KeepAspectRatioByExpanding);
    return {target.center().x() - scaled.width() / 2, target.center().y() - scaled.height() / 2,
            scaled.width(), scaled.height()};
}

} // namespace

ChatVideoCircleFace::ChatVideoCircleFace(ChatInlinePlayerBinding& binding, QWidget* parent)
    : QWidget(parent)
    , m_binding(binding)
    , m_spinner(new ActivitySpinner(28, this)) {
    // White, because the spinner lies on the dark disc or on the video whatever the theme.
    QPalette white = m_spinner->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_spinner->setPalette(white);
    m_spinner->hide();
    setCursor(Qt::PointingHandCursor);
}

ChatVideoCircleFace::~ChatVideoCircleFace() = default;

double ChatVideoCircleFace::progress() const {
    ChatInlinePlayback& playback = m_binding.playback();
    // The manifest length goes along as a fallback to the player's own duration.
    return ChatVideoCirclePlayerView::progress(playback.currentTime(), playback.duration(),
                                               m_binding.media().fallbackDuration);
}

void ChatVideoCircleFace::refresh() {
    m_spinner->setVisible(m_binding.playback().isLoading());
    update();
}

void ChatVideoCircleFace::takePicture(const QImage& picture) {
    m_frame = picture;
    update();
}

void ChatVideoCircleFace::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The spinner is in no layout, so it is centred by hand on each resize.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

bool ChatVideoCircleFace::insideDisc(const QPointF& point) const {
    const QPointF centre = QRectF(rect()).center();
    const qreal radius = std::min(width(), height()) / 2.0;
    // Measured from the centre, so the corners of the square widget do not count: in a 200 × 200
    // face the point (0, 0) is about 141 away, beyond the radius of 100.
    return std::hypot(point.x() - centre.x(), point.y() - centre.y()) <= radius;
}

void ChatVideoCircleFace::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton && insideDisc(event->position());
    // A press outside the disc, or with another button, is left unaccepted, so Qt passes it on to
    // the parent widget.
    event->setAccepted(m_pressed);
}

void ChatVideoCircleFace::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs both press and release inside the disc; dragging off it before letting go
    // cancels.
    const bool click = m_pressed && event->button() == Qt::LeftButton && insideDisc(event->position());
    m_pressed = false;
    if (click) {
        m_binding.toggle(); // does nothing while a call uses the media
    }
}

void ChatVideoCircleFace::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The first paint after the next show will queue cameOnScreen again.
    m_onScreen = false;
}

void ChatVideoCircleFace::paintEvent(QPaintEvent*) {
    if (!m_onScreen) {
        // Only a circle actually drawn makes its player: one far down a long conversation is shown
        // but never painted until scrolled to. Told after the paint, never inside it.
        m_onScreen = true;
        QMetaObject::invokeMethod(this, &ChatVideoCircleFace::cameOnScreen, Qt::QueuedConnection);
    }
    ChatInlinePlayback& playback = m_binding.playback();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The disc takes the shorter side and is centred, so a face that is not square still shows a
    // circle, matching insideDisc().
    const qreal side = std::min(width(), height());
    const QRectF disc((width() - side) / 2, (height() - side) / 2, side, side);
    QPainterPath circle;
    circle.addEllipse(disc);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.82F));
    painter.drawEllipse(disc);

    if (playback.player()) {
        // With a player but no frame yet, the dark disc stays bare.
        if (!m_frame.isNull()) {
            painter.save();
            // The clip is confined to this save and restore; the badge and ring are drawn without
            // it.
            painter.setClipPath(circle);
            painter.drawImage(fillRect(m_frame.size(), disc), m_frame);
            painter.restore();
        }
    } else {
        const QColor tint = QColor::fromRgbF(1, 1, 1, 0.8F);
        // Without a player there is no frame to show, so a camera symbol, 34 a side, marks the
        // disc as a video.
        const int glyph = 34;
        Symbols::icon(Symbols::videoFill, tint)
            .paint(&painter, QRect(int(disc.center().x()) - glyph / 2, int(disc.center().y()) - glyph / 2,
                                   glyph, glyph));
    }

    if (!playback.isLoading() && !playback.isPlaying()) {
        // 22 for the glyph and 16 of padding on both sides make a badge 54 across. It is left out
        // while loading, when the spinner takes the same place.
        const qreal badge = kPlayGlyphSide + 2 * kPlayGlyphPadding;
        const QRectF badgeRect(disc.center().x() - badge / 2, disc.center().y() - badge / 2, badge, badge);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.45F));
        painter.drawEllipse(badgeRect);
        ChatMediaGlyphs::paint(
            painter, ChatMediaGlyphs::Glyph::play,
            badgeRect.adjusted(kPlayGlyphPadding, kPlayGlyphPadding, -kPlayGlyphPadding, -kPlayGlyphPadding),
            Qt::white);
    }

    // Nothing is drawn at 0, where the round cap would otherwise leave a dot at the top.
    if (const double share = progress(); share > 0) {
        QPen ring(VelarinTheme::accent(), kRingWidth, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // The inset is half the pen's width, so the stroke's outer edge meets the disc's edge
        // instead of running past it.
        const QRectF track = disc.adjusted(kRingInset, kRingInset, -kRingInset, -kRingInset);
        // Qt counts angles anticlockwise from three o'clock in sixteenths of a degree.
        painter.drawArc(track, 90 * 16, -int(std::lround(share * 360.0 * 16.0)));
    }
}
