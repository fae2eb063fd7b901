/*
 * Limits the invitation's hours, words them, and decides how a link is shown and opened.
 */
#include "screens/logic/InviteOptions.h"

#include <algorithm>

namespace InviteOptions {

int clampedHours(int hours) {
    // For example, 0 becomes 1 and 200 becomes 168.
    return std::clamp(hours, kMinHours, kMaxHours);
}

QString hoursLabel(int hours) {
    return QString::fromUtf8("Ссылка действует ") + QString::number(hours) + QString::fromUtf8(" ч");
}

QString linkText(const QUrl& link) {
    return link.toString(QUrl::FullyEncoded);
}

bool canOpenInBrowser(const QUrl& link) {
    // QUrl keeps schemes in lower case, so "HTTPS" passes too.
    return link.isValid() && link.scheme() == QLatin1String("https") && !link.host().isEmpty();
}

} // namespace InviteOptions
