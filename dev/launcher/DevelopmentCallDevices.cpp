/*
 * Answers each device query with a fixed list of one made-up entry, so the ids stay the same
 * between calls and taking the first is valid.
 */
#include "dev/launcher/DevelopmentCallDevices.h"

namespace devlauncher {

QList<CallMediaDevice> DevelopmentCallDevices::microphones() const {
    return {{QStringLiteral("dev-microphone"), QStringLiteral("Тестовый микрофон")}};
}

QList<CallMediaDevice> DevelopmentCallDevices::speakers() const {
    return {{QStringLiteral("dev-speaker"), QStringLiteral("Тестовый динамик")}};
}

QList<CallMediaDevice> DevelopmentCallDevices::cameras() const {
    return {{QStringLiteral("dev-camera"), QStringLiteral("Тестовая камера")}};
}

} // namespace devlauncher
