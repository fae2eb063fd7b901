/*
 * Applies its checks in order: an account mismatch refuses even the legacy profile, which
 * otherwise passes without a fingerprint search.
 */
#include "chat/media/ChatLegacyMediaAccess.h"

#include <algorithm>

namespace ChatLegacyMediaAccess {

bool mayCopy(bool isLegacyProfile, const QUuid& loadedAccountID, const QUuid& currentAccountID,
             const ChatLegacyMediaFingerprint& requested,
             const QList<ChatLegacyMediaFingerprint>& persistedSafety) {
    if (loadedAccountID != currentAccountID) {
        return false;
    }
    if (isLegacyProfile) {
        return true;
    }
    // Id, size and hash must all match; an empty list refuses.
    return std::find(persistedSafety.cbegin(), persistedSafety.cend(), requested) != persistedSafety.cend();
}

} // namespace ChatLegacyMediaAccess
