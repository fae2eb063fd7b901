/*
 * Shows a status and keeps its timer text current. `setStatus` stores the status, applies its tone
 * and spinner, and writes the text; a coroutine then rewrites that text once per kTick. The loop
 * is started from `setStatus` when the timer's start changes and from `showEvent`, and `hideEvent`
 * cancels it.
 */
#include "calls/ui/CallStatusView.h"

#include "core/Clock.h"
#include "core/Staleness.h"
#include "ui/ActivitySpinner.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

constexpr int kStatusSpinner = 12;
constexpr int kStatusSpacing = 7;

QColor toneColour(CallWindowText::Status::Tone tone) {
    using Tone = CallWindowText::Status::Tone;
    using VelarinTheme::Role;
    // The call window is dark in every appearance.
    switch (tone) {
    case Tone::Plain:
        return VelarinTheme::color(Role::Text, true);
    case Tone::Dimmed:
        return VelarinTheme::color(Role::Secondary, true);
    case Tone::Warning:
        return VelarinTheme::color(Role::Warning, true);
    }
    return {};
}

// Asks for its text's width on one line, so a short status keeps the spinner beside it, and wraps
// a long one (a failure the service words at length) at whatever width the window leaves it.
class StatusLabel final : public QLabel {
public:
    explicit StatusLabel(QWidget* parent)
        : QLabel(parent) {
        // The text is shown literally, so characters that look like markup are not interpreted.
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setWordWrap(true);
    }

    [[nodiscard]] QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        const int width = fontMetrics().horizontalAdvance(text()) + 1 + margins.left() + margins.right();
        // Overrides QLabel's own hint, which for wrapping text prefers a narrower block of several
        // lines.
        return {width, heightForWidth(width)};
    }
};

} // namespace

CallStatusView::CallStatusView(Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_clock(clock) {
    m_spinner = new ActivitySpinner(kStatusSpinner, this);
    m_label = new StatusLabel(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kStatusSpacing);
    // The equal stretches on both sides keep the spinner and the label together in the middle.
    row->addStretch();
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addStretch();
    m_spinner->hide();
}

void CallStatusView::setTextFont(const QFont& font) {
    m_label->setFont(font);
}

void CallStatusView::setStatus(const CallWindowText::Status& status) {
    // Has to be compared before `m_status` is overwritten. A repeated status with the same start
    // leaves the running loop alone, so its rhythm is not reset.
    const bool timerChanged = status.timerStart != m_status.timerStart;
    m_status = status;
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, toneColour(status.tone));
    m_label->setPalette(palette);
    m_spinner->setVisible(status.spinner);
    refreshText();
    if (timerChanged) {
        restartTicks();
    }
}

void CallStatusView::refreshText() {
    // The text is computed from the wall clock each time rather than counted up, so a late tick
    // does not make the timer drift.
    m_label->setText(m_status.textAt(m_clock.wallNow()));
    // A hidden label takes no room in the row, so an empty status leaves no gap beside the
    // spinner.
    m_label->setVisible(!m_label->text().isEmpty());
}

void CallStatusView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // No ticks ran while the view was hidden, so the text may be out of date by now.
    refreshText();
    restartTicks();
}

void CallStatusView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_ticks.cancel();
}

void CallStatusView::restartTicks() {
    m_ticks = {};
    // A timer set while the view is hidden starts no loop; `showEvent` calls this again once it
    // appears.
    if (!m_status.timerStart || !isVisible()) {
        return;
    }
    m_ticks = async::TaskHandle::start([this, &clock = m_clock](std::stop_token stop) -> QCoro::Task<void> {
        const async::Staleness current(this, stop);
        while (current.isCurrent()) {
            // The wait comes first because both callers have just refreshed the text.
            auto tick = clock.sleep(kTick, stop);
            co_await std::move(tick);
            // The view may have gone or the loop been stopped during the wait, so this is checked
            // again before a member is touched.
            if (!current.isCurrent()) {
                co_return;
            }
            refreshText();
        }
    });
}
