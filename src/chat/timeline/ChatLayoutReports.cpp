/*
 * Folds the rows' layout reports into one accumulated value, changing `earlier` in place.
 */
#include "chat/timeline/ChatLayoutReports.h"

namespace ChatLayoutReports {

void combineMessageFrames(MessageFrames& earlier, const MessageFrames& later) {
    for (auto it = later.begin(); it != later.end(); ++it) {
        // QHash::insert overwrites the value of a key already present, so the later frame wins.
        earlier.insert(it.key(), it.value());
    }
}

void combineBottomFrame(std::optional<QRectF>& earlier, const std::optional<QRectF>& later) {
    if (later) {
        earlier = later;
    }
}

} // namespace ChatLayoutReports
