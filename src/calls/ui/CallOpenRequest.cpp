/*
 * Decides whether a request concerns this tab: first the call id must match, then a profile, if
 * one is readable, must not name another tab.
 */
#include "calls/ui/CallOpenRequest.h"

namespace CallOpenRequest {

bool isHonoured(const QVariant& object, const QVariantMap& userInfo,
                const std::optional<QUuid>& currentCallID, const QUuid& profileID) {
    // The exact type is compared because QVariant would convert text to a QUuid by itself.
    if (object.metaType() != QMetaType::fromType<QUuid>()) {
        return false;
    }
    const QUuid callID = object.value<QUuid>();
    if (callID.isNull() || !currentCallID || *currentCallID != callID) {
        return false;
    }
    const QVariant profile = userInfo.value(kProfileKey);
    if (profile.metaType() == QMetaType::fromType<QString>()) {
        // The plain 36-character form in either case; anything else names no tab.
        const QString written = profile.toString();
        // A braced UUID has 38 characters, so it becomes a null id here and does not reject the
        // request.
        const QUuid named = written.size() == 36 ? QUuid::fromString(written) : QUuid();
        if (!named.isNull() && named != profileID) {
            return false;
        }
    }
    return true;
}

} // namespace CallOpenRequest
