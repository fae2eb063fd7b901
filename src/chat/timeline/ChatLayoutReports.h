#pragma once

#include <QHash>
#include <QRectF>
#include <QUuid>

#include <optional>

// Geometry the pane's rows report up to the pane, in its scroll coordinates. Reports combine in view
// order: `earlier` first, `later` second.
namespace ChatLayoutReports {

using MessageFrames = QHash<QUuid, QRectF>;

// Union; a frame reported again by a later row replaces the earlier one.
void combineMessageFrames(MessageFrames& earlier, const MessageFrames& later);

// A later present frame replaces the current one; a later absence leaves it standing.
void combineBottomFrame(std::optional<QRectF>& earlier, const std::optional<QRectF>& later);

} // namespace ChatLayoutReports
