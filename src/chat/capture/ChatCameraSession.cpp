/*
 * Turns the kind of a camera setup failure into the Russian text that the user is shown.
 */
#include "chat/capture/ChatCameraSession.h"

QString ChatCameraSetupError::description() const {
    switch (m_kind) {
    case Kind::DevicesMissing:
        return QString::fromUtf8("Камера или микрофон недоступны.");
    case Kind::CannotConfigure:
        return QString::fromUtf8("Не удалось подготовить запись видеокружка.");
    }
    return {};
}
