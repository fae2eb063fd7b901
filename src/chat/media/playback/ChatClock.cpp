#include "chat/media/playback/ChatClock.h"

#include <cmath>

QString chatClock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        return QStringLiteral("0:00");
    }
    // Far beyond any media length; keeps the conversion defined.
    const auto whole = static_cast<qint64>(std::floor(std::min(seconds, 1e15)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}
