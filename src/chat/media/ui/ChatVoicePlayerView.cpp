/*
 * Shows a voice message as a play button, a position slider, a clock and a rate button, driven by
 * one playback. Playback signals lead to refresh(), which writes the state into the widgets, while
 * the user's slider moves go the other way through seekFromSlider(). Both paths meet in the
 * slider's valueChanged signal, so m_refreshing marks the moves made by refresh() and keeps them
 * from turning into seeks. The button has its own smaller refresh, which theme and blocking
 * changes use as well.
 */
#include "chat/media/ui/ChatVoicePlayerView.h"

#include "chat/media/playback/ChatClock.h"
#include "chat/media/ui/ChatMediaGlyphs.h"
#include "ui/ActivitySpinner.h"
#include "ui/PlainLabel.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QShowEvent>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPlayButtonSide = 30;

int milliseconds(double seconds) {
    return int(std::lround(std::clamp(seconds, 0.0, 1e8) * 1000.0));
}

// The size is taken once, from the font the view has during construction.
QFont captionFont(const QWidget* widget, bool bold = false) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setBold(bold);
    return font;
}

} // namespace

ChatVoicePlayerView::ChatVoicePlayerView(const ChatE2EE::AttachmentManifest& attachment,
                                         ChatNextPlayback nextPlaybackID, ChatInlineLoad load,
                                         ChatInlinePlaybackGroup& group, QWidget* parent)
    : QWidget(parent)
    , m_binding(new ChatInlinePlayerBinding(
          ChatInlineMedia::from(attachment, std::move(nextPlaybackID), std::move(load)), group, this)) {
    setMaximumWidth(kMaximumWidth);

    m_playButton = new QToolButton(this);
    m_playButton->setObjectName(QStringLiteral("voicePlayButton"));
    m_playButton->setFixedSize(kPlayButtonSide, kPlayButtonSide);
    m_playButton->setIconSize(QSize(14, 14));
    m_playButton->setAutoRaise(false);
    // 30 - 8 gives a spinner of 22, which leaves 4 free on each side of the button's area.
    m_spinner = new ActivitySpinner(kPlayButtonSide - 8, this);
    m_buttonStack = new QStackedWidget(this);
    m_buttonStack->setFixedSize(kPlayButtonSide, kPlayButtonSide);
    // The order of adding matters: refreshButton() picks page 0 for the button and page 1 for the
    // spinner.
    m_buttonStack->addWidget(m_playButton);
    auto* spinnerBox = new QWidget(m_buttonStack);
    auto* spinnerLayout = new QHBoxLayout(spinnerBox);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_buttonStack->addWidget(spinnerBox);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("voiceSlider"));
    m_slider->setMinimumWidth(190);

    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("voiceWaveform"));
    // A pixmap has its colour baked in, so the icon is drawn inside the theme callback and not
    // just once.
    ThemeBinding::follow(label, [label] {
        label->setPixmap(ChatMediaGlyphs::icon(
                             ChatMediaGlyphs::Glyph::waveform,
                             VelarinTheme::color(VelarinTheme::Role::Secondary, ThemeBinding::isDark()), 12)
                             .pixmap(12, 12));
    });
    auto* title = plainLabel(QStringLiteral("Войс"), this);
    title->setFont(captionFont(this));
    ThemeBinding::foreground(title, VelarinTheme::Role::Secondary);
    m_clock = plainLabel(QString(), this);
    m_clock->setObjectName(QStringLiteral("voiceClock"));
    m_clock->setFont(captionFont(this));
    ThemeBinding::foreground(m_clock, VelarinTheme::Role::Secondary);
    auto* caption = new QHBoxLayout;
    caption->setContentsMargins(0, 0, 0, 0);
    caption->setSpacing(3);
    caption->addWidget(label);
    caption->addWidget(title);
    caption->addStretch(1);
    caption->addWidget(m_clock);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    middle->addWidget(m_slider);
    middle->addLayout(caption);

    m_rateButton = new QToolButton(this);
    m_rateButton->setObjectName(QStringLiteral("voiceRateButton"));
    m_rateButton->setAutoRaise(true);
    // A fixed width keeps the slider from changing its length when the title goes from "1×" to
    // "1.5×".
    m_rateButton->setFixedWidth(30);
    m_rateButton->setFont(captionFont(this, true));

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(m_buttonStack, 0, Qt::AlignVCenter);
    row->addLayout(middle, 1);
    row->addWidget(m_rateButton, 0, Qt::AlignVCenter);

    m_error = plainLabel(QString(), this, PlainLabel::Wrapped);
    m_error->setObjectName(QStringLiteral("voiceError"));
    m_error->setFont(captionFont(this));
    ThemeBinding::foreground(m_error, VelarinTheme::Role::Negative);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addLayout(row);
    column->addWidget(m_error);

    ChatInlinePlayback& playback = m_binding->playback();
    connect(m_playButton, &QToolButton::clicked, m_binding, &ChatInlinePlayerBinding::toggle);
    connect(m_rateButton, &QToolButton::clicked, &playback, &ChatInlinePlayback::cycleRate);
    // valueChanged comes from dragging, keys and the wheel, but also from setRange() and
    // setValue() in refresh(); seekFromSlider() tells them apart.
    connect(m_slider, &QSlider::valueChanged, this, &ChatVoicePlayerView::seekFromSlider);
    // During a drag refresh() leaves the thumb alone, so the release has to bring it in line with
    // the playback.
    connect(m_slider, &QSlider::sliderReleased, this, &ChatVoicePlayerView::refresh);
    for (const auto signal : {&ChatInlinePlayback::loadingChanged, &ChatInlinePlayback::playingChanged,
                              &ChatInlinePlayback::currentTimeChanged, &ChatInlinePlayback::durationChanged,
                              &ChatInlinePlayback::rateChanged, &ChatInlinePlayback::errorChanged}) {
        connect(&playback, signal, this, &ChatVoicePlayerView::refresh);
    }
    connect(m_binding, &ChatInlinePlayerBinding::blockedChanged, this, &ChatVoicePlayerView::refreshButton);
    ThemeBinding::follow(m_playButton, [this] {
        const QColor accent = VelarinTheme::color(VelarinTheme::Role::Accent, palette());
        const QColor idle = VelarinTheme::withOpacity(accent, 0.4);
        // A radius of 30 / 2 = 15 turns the square button into a disc. The colours are written
        // with their alpha, because the plain form without it would lose the 0.4 opacity of the
        // disabled state.
        m_playButton->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: %1px; background: %2; }"
                           "QToolButton:disabled { background: %3; }")
                .arg(kPlayButtonSide / 2)
                .arg(accent.name(QColor::HexArgb), idle.name(QColor::HexArgb)));
        // The icon's colour depends on the theme too, so it is made again together with the style
        // sheet.
        refreshButton();
    });
    refresh();
}

ChatVoicePlayerView::~ChatVoicePlayerView() = default;

// Takes the largest finite value: duration NaN, fallback 42 and position 7 give 42, and a position
// of 43.5 would stretch the end to 43.5. With nothing known the end is 0.1, so the slider still
// has a range of 0 to 100 ms.
double ChatVoicePlayerView::sliderEnd(double duration, double fallback, double currentTime) {
    double end = 0.1;
    for (const double value : {duration, fallback, currentTime}) {
        if (std::isfinite(value)) {
            end = std::max(end, value);
        }
    }
    return end;
}

QString ChatVoicePlayerView::rateTitle(float rate) {
    // %g drops trailing zeros, so 1.0 is shown as 1 and 1.5 keeps its fraction.
    return QString::asprintf("%g", double(rate)) + QChar(0x00D7);
}

void ChatVoicePlayerView::refresh() {
    ChatInlinePlayback& playback = m_binding->playback();
    const double fallback = m_binding->media().fallbackDuration;
    // setRange() and setValue() emit valueChanged before they return. Without the flag, a mere
    // position update would seek the player to a position rounded to milliseconds.
    m_refreshing = true;
    m_slider->setRange(0, milliseconds(sliderEnd(playback.duration(), fallback, playback.currentTime())));
    // While the user holds the thumb, a position update must not pull it away.
    if (!m_slider->isSliderDown()) {
        m_slider->setValue(milliseconds(playback.currentTime()));
    }
    m_refreshing = false;
    // The order of the arguments matters: std::max returns the first one when the second is NaN,
    // so an unknown duration leaves the fallback on the clock.
    m_clock->setText(chatClock(playback.currentTime()) + QStringLiteral(" / ") +
                     chatClock(std::max(fallback, playback.duration())));
    m_rateButton->setText(rateTitle(playback.rate()));
    m_error->setText(playback.error().value_or(QString()));
    // A hidden label takes no room in the layout, so the bubble has no empty row when there is no
    // error.
    m_error->setVisible(playback.error().has_value());
    refreshButton();
}

void ChatVoicePlayerView::refreshButton() {
    ChatInlinePlayback& playback = m_binding->playback();
    m_buttonStack->setCurrentIndex(playback.isLoading() ? 1 : 0);
    m_playButton->setIcon(ChatMediaGlyphs::icon(
        playback.isPlaying() ? ChatMediaGlyphs::Glyph::pause : ChatMediaGlyphs::Glyph::play,
        VelarinTheme::color(VelarinTheme::Role::OnAccent, palette()), 14));
    // Disabling also switches the button to the fainter background from the style sheet.
    m_playButton->setEnabled(!m_binding->isBlocked());
}

void ChatVoicePlayerView::seekFromSlider(int value) {
    if (m_refreshing) {
        return;
    }
    // The slider counts milliseconds and the playback seconds: 7250 becomes 7.25. With the
    // slider's default tracking, this runs during the drag and not just at its end.
    m_binding->playback().seek(double(value) / 1000.0);
    // Without a player nothing moved: the thumb goes back to where the playback is.
    if (!m_slider->isSliderDown()) {
        refresh();
    }
}

void ChatVoicePlayerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring a minimised window also sends a show event, so the binding can be told true twice
    // in a row.
    m_binding->setShown(true);
}

void ChatVoicePlayerView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window keeps playing; only a view taken off the screen stops.
    if (!event->spontaneous()) {
        m_binding->setShown(false);
    }
}
