#pragma once

#include "calls/core/CallState.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The words of the call window and the compact banner, as pure functions of the call state, so the
// tables of phases are checked without a window.
namespace CallWindowText {

// Elapsed time since `startedAt` at `now`: "m:ss" below an hour, "h:mm:ss" from an hour on. A start
// after `now` reads "0:00"; the fraction of a second is dropped, never rounded up.
[[nodiscard]] QString callTimer(const QDateTime& startedAt, const QDateTime& now);

// The status line of the call window.
struct Status {
    enum class Tone {
        Plain,   // the window's foreground
        Dimmed,  // the foreground at 72 %
        Warning, // orange: the call could not go ahead
    };
    QString text; // before the timer when there is one
    Tone tone = Tone::Plain;
    bool spinner = false;
    std::optional<QDateTime> timerStart; // connected and reconnecting: the timer follows the text

    // The line at `now`: the text followed by the timer, if any.
    [[nodiscard]] QString textAt(const QDateTime& now) const;
    // Idle shows no status at all.
    [[nodiscard]] bool isEmpty() const { return text.isEmpty() && !timerStart && !spinner; }
};
[[nodiscard]] Status status(const CallState& state);

// The banner's one-line status; empty when idle.
[[nodiscard]] QString compactStatus(const CallState& state);

// The peer as the stage and the banner name them: the name, or "Защищённый звонок" without one.
[[nodiscard]] QString peerName(const CallState& state);
// The peer as the video header names them: the name, or "Звонок" without one.
[[nodiscard]] QString headerName(const CallState& state);
// The letter in the audio stage's circle: the name's first character upper-cased, or "?".
[[nodiscard]] QString initial(const CallState& state);

} // namespace CallWindowText
