/*
 * Turns each RtcError case into the Russian text for the user, which description() returns.
 */
#include "calls/rtc/RtcTypes.h"

QString RtcError::message(Case failure) {
    switch (failure) {
    case Case::EngineUnavailable:
        return QStringLiteral("Не удалось запустить звук и видео звонка.");
    case Case::DescriptionRefused:
        return QStringLiteral("Не удалось согласовать медиасоединение звонка.");
    case Case::CandidateRefused:
        return QStringLiteral("Не удалось согласовать сетевой путь звонка.");
    case Case::TrackRefused:
        return QStringLiteral("Не удалось передать звук или видео звонка.");
    case Case::Closed:
        return QStringLiteral("Медиасоединение звонка уже закрыто.");
    }
    // Reached only by a value outside the enum; with no default above, compilers can warn about an
    // unhandled case.
    return {};
}
