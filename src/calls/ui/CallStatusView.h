#pragma once

#include "calls/ui/CallWindowText.h"
#include "core/Async.h"

#include <QWidget>

class ActivitySpinner;
class Clock;
class QLabel;

// The call's status line in the call window: its text in the phase's tone, a small spinner while the
// call connects or reconnects, and the running timer of a connected call. The timer is read again
// every second of the injected clock from the moment it is shown, and only while it is shown.
class CallStatusView final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kTick{1};

    // `clock` outlives the view.
    CallStatusView(Clock& clock, QWidget* parent = nullptr);

    void setStatus(const CallWindowText::Status& status);
    [[nodiscard]] const CallWindowText::Status& status() const { return m_status; }
    [[nodiscard]] QLabel* label() const { return m_label; }
    [[nodiscard]] ActivitySpinner* spinner() const { return m_spinner; }
    [[nodiscard]] bool isTicking() const { return m_ticks.isRunning(); }

    void setTextFont(const QFont& font);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshText();
    void restartTicks();

    Clock& m_clock;
    CallWindowText::Status m_status;
    ActivitySpinner* m_spinner = nullptr;
    QLabel* m_label = nullptr;
    async::TaskHandle m_ticks;
};
