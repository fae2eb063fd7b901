/*
 * Builds a round video with a clock and a rate button under it and keeps them in step with one
 * playback. Changes of the playback state end in refresh(), which reads the state again as a whole
 * instead of tracking what changed. Pictures take a separate path: once a player is created,
 * attachVideo() gives it a callback that passes them straight to the face. The destructor has to
 * cut that path before the child widgets are deleted. Show and hide events tell the binding
 * whether the circle is on screen.
 */
#include "chat/media/ui/ChatVideoCirclePlayerView.h"

#include "chat/media/playback/ChatClock.h"
#include "chat/media/playback/ChatMediaPlayer.h"
#include "chat/media/ui/ChatVideoCircleFace.h"
#include "chat/media/ui/ChatVoicePlayerView.h"
#include "ui/PlainLabel.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int kSizeAnimationMs = 250;
constexpr int kCaptionPadding = 5;

// Works from the widget's font at the time of the call: 10 points become 8.5.
QFont smallerFont(const QWidget* widget, bool bold = false) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setBold(bold);
    return font;
}

} // namespace

ChatVideoCirclePlayerView::ChatVideoCirclePlayerView(const ChatE2EE::AttachmentManifest& attachment,
                                                     ChatNextPlayback nextPlaybackID, ChatInlineLoad load,
                                                     ChatInlinePlaybackGroup& group, QWidget* parent)
    : QWidget(parent)
    , m_binding(new ChatInlinePlayerBinding(
          ChatInlineMedia::from(attachment, std::move(nextPlaybackID), std::move(load)), group, this)) {
    m_face = new ChatVideoCircleFace(*m_binding, this);
    m_face->setObjectName(QStringLiteral("circleFace"));
    // Matches the initial m_targetSide, so the first refresh() of a paused circle starts no
    // animation.
    m_face->setFixedSize(kPausedSide, kPausedSide);

    m_caption = new QWidget(this);
    m_caption->setObjectName(QStringLiteral("circleCaption"));
    m_clock = plainLabel(QString(), m_caption);
    m_clock->setObjectName(QStringLiteral("circleClock"));
    m_clock->setFont(smallerFont(this));
    ThemeBinding::foreground(m_clock, VelarinTheme::Role::Secondary);
    m_rateButton = new QToolButton(m_caption);
    m_rateButton->setObjectName(QStringLiteral("circleRateButton"));
    m_rateButton->setAutoRaise(true);
    m_rateButton->setFont(smallerFont(this, true));
    auto* captionRow = new QHBoxLayout(m_caption);
    captionRow->setContentsMargins(kCaptionPadding, 0, kCaptionPadding, 0);
    captionRow->addWidget(m_clock);
    captionRow->addStretch(1);
    captionRow->addWidget(m_rateButton);
    // The padding is added on both sides, so 154 + 2 * 5 gives 164, the side of the paused face.
    // While playing, 226 + 10 gives 236 in the same way, and the caption stays flush with the
    // disc.
    m_caption->setFixedWidth(kPausedCaptionWidth + 2 * kCaptionPadding);

    m_error = plainLabel(QString(), this, PlainLabel::Wrapped);
    m_error->setObjectName(QStringLiteral("circleError"));
    m_error->setFont(smallerFont(this));
    ThemeBinding::foreground(m_error, VelarinTheme::Role::Negative);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_face, 0, Qt::AlignLeft);
    column->addWidget(m_caption, 0, Qt::AlignLeft);
    column->addWidget(m_error);

    m_sizeAnimation = new QVariantAnimation(this);
    m_sizeAnimation->setDuration(kSizeAnimationMs);
    // OutBack runs a little past the end value and comes back, so the face is briefly larger than
    // 236 when growing and smaller than 164 when shrinking.
    m_sizeAnimation->setEasingCurve(QEasingCurve::OutBack);
    connect(m_sizeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const int side = value.toInt();
        m_face->setFixedSize(side, side);
    });

    ChatInlinePlayback& playback = m_binding->playback();
    connect(m_rateButton, &QToolButton::clicked, &playback, &ChatInlinePlayback::cycleRate);
    connect(&playback, &ChatInlinePlayback::playerCreated, this, &ChatVideoCirclePlayerView::attachVideo);
    // Nothing when the player exists or a load runs.
    connect(m_face, &ChatVideoCircleFace::cameOnScreen, m_binding, &ChatInlinePlayerBinding::prepare);
    // The braced list compiles because these signals share one signature; a signal with another
    // parameter list needs its own connect.
    for (const auto signal : {&ChatInlinePlayback::loadingChanged, &ChatInlinePlayback::playingChanged,
                              &ChatInlinePlayback::currentTimeChanged, &ChatInlinePlayback::durationChanged,
                              &ChatInlinePlayback::rateChanged, &ChatInlinePlayback::errorChanged}) {
        connect(&playback, signal, this, &ChatVideoCirclePlayerView::refresh);
    }
    // Fills the clock, the rate and the error row before the first signal arrives.
    refresh();
}

ChatVideoCirclePlayerView::~ChatVideoCirclePlayerView() {
    // The binding, made first, goes first among the children: the player lets go of the face now.
    if (ChatMediaPlayer* player = m_binding->playback().player()) {
        // The empty output replaces the callback from attachVideo(). The binding is still alive in
        // this body, since QObject deletes children later.
        player->setVideoOutput({});
    }
}

// A length that is not finite counts as 0, so the other one decides: position 5, duration NaN and
// fallback 20 give 0.25. Position 12 over a length of 10 is cut to 1.
double ChatVideoCirclePlayerView::progress(double currentTime, double duration, double fallback) {
    const double length =
        std::max(std::isfinite(duration) ? duration : 0.0, std::isfinite(fallback) ? fallback : 0.0);
    if (!(length > 0) || !std::isfinite(currentTime)) {
        return 0;
    }
    return std::clamp(currentTime / length, 0.0, 1.0);
}

void ChatVideoCirclePlayerView::attachVideo() {
    if (ChatMediaPlayer* player = m_binding->playback().player()) {
        // The callback holds the face weakly, so a picture that arrives after the face is gone is
        // dropped.
        player->setVideoOutput([face = QPointer<ChatVideoCircleFace>(m_face)](const QImage& picture) {
            if (face) {
                face->takePicture(picture);
            }
        });
    }
}

void ChatVideoCirclePlayerView::refresh() {
    ChatInlinePlayback& playback = m_binding->playback();
    const bool playing = playback.isPlaying();
    // refresh() also runs on each change of the position. Without this comparison the animation
    // would start again on every such change.
    if (const int side = playing ? kPlayingSide : kPausedSide; side != m_targetSide) {
        m_targetSide = side;
        m_caption->setFixedWidth((playing ? kPlayingCaptionWidth : kPausedCaptionWidth) +
                                 2 * kCaptionPadding);
        // Needed in both branches below: an animation still running would overwrite the size set
        // for a hidden view.
        m_sizeAnimation->stop();
        if (isVisible()) {
            // Starts from the present width, so a pause halfway through growing, say at 200,
            // shrinks from 200 without a jump.
            m_sizeAnimation->setStartValue(m_face->width());
            m_sizeAnimation->setEndValue(side);
            m_sizeAnimation->start();
        } else {
            m_face->setFixedSize(side, side);
        }
    }
    m_clock->setText(chatClock(playback.currentTime()));
    m_rateButton->setText(ChatVoicePlayerView::rateTitle(playback.rate()));
    m_error->setText(playback.error().value_or(QString()));
    m_error->setVisible(playback.error().has_value());
    m_face->refresh();
}

void ChatVideoCirclePlayerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_binding->setShown(true);
}

void ChatVideoCirclePlayerView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous event comes from the window system, for example when the window is minimised;
    // the binding is not told about it.
    if (!event->spontaneous()) {
        m_binding->setShown(false);
    }
}
