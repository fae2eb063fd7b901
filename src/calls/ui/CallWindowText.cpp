/*
 * Maps a call state to the Russian texts of the window and the banner. Two parallel visitors
 * choose by the type held in the phase variant, one giving a full status with tone, spinner and
 * timer start, the other a single line; both take the wording of a finished call from one shared
 * function. The timer is kept as a start time and formatted when textAt is called, so a status can
 * be rendered again for a later moment without being rebuilt.
 */
#include "calls/ui/CallWindowText.h"

#include "core/Graphemes.h"

#include <type_traits>
#include <variant>

namespace {

constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kSecondsPerMinute = 60;

QString utf8(const char* bytes) {
    return QString::fromUtf8(bytes);
}

// A name counts only when it has something to show: an empty name would leave the stage blank.
std::optional<QString> shownName(const CallState& state) {
    // The trimmed copy serves just this test: the name is returned with its own spaces, so a
    // caller that needs the first visible character must trim it again, as initial() does.
    if (state.peerName && !state.peerName->trimmed().isEmpty()) {
        return state.peerName;
    }
    return std::nullopt;
}

QString terminalText(const CallState::TerminalReason& reason) {
    using Kind = CallState::TerminalReason::Kind;
    // There is no default label, so the empty string after the switch covers a kind that matches
    // no case.
    switch (reason.kind) {
    case Kind::Declined:
        return utf8("Звонок отклонён");
    case Kind::Ended:
        return utf8("Звонок завершён");
    case Kind::Missed:
        return utf8("Пропущенный звонок");
    case Kind::Busy:
        return utf8("Собеседник занят");
    case Kind::Cancelled:
        return utf8("Звонок отменён");
    case Kind::PermissionDenied:
        return utf8("Нет доступа к камере или микрофону");
    case Kind::Failed:
        // An empty message would leave the window without a reason.
        return reason.message && !reason.message->trimmed().isEmpty()
                   ? *reason.message
                   : utf8("Не удалось установить соединение");
    }
    return {};
}

} // namespace

namespace CallWindowText {

QString callTimer(const QDateTime& startedAt, const QDateTime& now) {
    // msecsTo truncates towards zero, and a start in the future counts as no time at all.
    const qint64 elapsed = std::max<qint64>(0, startedAt.msecsTo(now) / 1000);
    // 3599 seconds still reads "59:59", while 3600 takes the longer form and reads "1:00:00".
    if (elapsed < kSecondsPerHour) {
        return QStringLiteral("%1:%2")
            .arg(elapsed / kSecondsPerMinute)
            .arg(elapsed % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
    }
    // Minutes are reduced modulo 60 and padded here, as the hours stand before them: 3725 seconds
    // gives 1, 62 % 60 = 2 and 5, so "1:02:05".
    return QStringLiteral("%1:%2:%3")
        .arg(elapsed / kSecondsPerHour)
        .arg((elapsed / kSecondsPerMinute) % kSecondsPerMinute, 2, 10, QLatin1Char('0'))
        .arg(elapsed % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
}

QString Status::textAt(const QDateTime& now) const {
    return timerStart ? text + callTimer(*timerStart, now) : text;
}

Status status(const CallState& state) {
    using Tone = Status::Tone;
    const bool video = state.media == CallState::Media::Video;
    // The branches are chosen at compile time for each alternative of the variant, so a branch may
    // read fields such as startedAt that other phases need not have. An alternative without a
    // branch of its own falls to the last one and gives an empty status.
    return std::visit(
        [video](const auto& phase) -> Status {
            using P = std::decay_t<decltype(phase)>;
            if constexpr (std::is_same_v<P, CallState::OutgoingRinging>) {
                return {utf8("Вызываем…"), Tone::Dimmed};
            } else if constexpr (std::is_same_v<P, CallState::IncomingRinging>) {
                return {video ? utf8("Входящий видеозвонок") : utf8("Входящий аудиозвонок"), Tone::Plain};
            } else if constexpr (std::is_same_v<P, CallState::Connecting>) {
                return {utf8("Защищённое соединение…"), Tone::Plain, true};
            } else if constexpr (std::is_same_v<P, CallState::Connected>) {
                // The text is empty, so textAt yields the timer alone; isEmpty() is still false
                // because the timer start is set.
                return {QString(), Tone::Plain, false, phase.startedAt};
            } else if constexpr (std::is_same_v<P, CallState::Reconnecting>) {
                // The text ends with its own separator because textAt joins without one: 65
                // seconds in, the line reads "Восстанавливаем сеть · 1:05".
                return {utf8("Восстанавливаем сеть · "), Tone::Plain, true, phase.startedAt};
            } else if constexpr (std::is_same_v<P, CallState::Terminal>) {
                using Kind = CallState::TerminalReason::Kind;
                const bool warning =
                    phase.reason.kind == Kind::PermissionDenied || phase.reason.kind == Kind::Failed;
                return {terminalText(phase.reason), warning ? Tone::Warning : Tone::Dimmed};
            } else {
                return {};
            }
        },
        state.phase);
}

QString compactStatus(const CallState& state) {
    return std::visit(
        [](const auto& phase) -> QString {
            using P = std::decay_t<decltype(phase)>;
            if constexpr (std::is_same_v<P, CallState::OutgoingRinging>) {
                return utf8("Звоним…");
            } else if constexpr (std::is_same_v<P, CallState::IncomingRinging>) {
                return utf8("Входящий звонок");
            } else if constexpr (std::is_same_v<P, CallState::Connecting>) {
                return utf8("Соединяем…");
            } else if constexpr (std::is_same_v<P, CallState::Connected>) {
                return utf8("Идёт звонок");
            } else if constexpr (std::is_same_v<P, CallState::Reconnecting>) {
                return utf8("Восстанавливаем сеть…");
            } else if constexpr (std::is_same_v<P, CallState::Terminal>) {
                return terminalText(phase.reason);
            } else {
                return {};
            }
        },
        state.phase);
}

QString peerName(const CallState& state) {
    return shownName(state).value_or(utf8("Защищённый звонок"));
}

QString headerName(const CallState& state) {
    return shownName(state).value_or(utf8("Звонок"));
}

QString initial(const CallState& state) {
    const std::optional<QString> name = shownName(state);
    // The prefix is cut by grapheme, so a letter with combining marks stays whole. Upper-casing
    // comes after the cut and may lengthen the result: "ß" becomes "SS".
    return name ? graphemes::prefix(name->trimmed(), 1).toUpper() : QStringLiteral("?");
}

} // namespace CallWindowText
