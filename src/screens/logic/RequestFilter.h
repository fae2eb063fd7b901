#pragma once

#include "live/LiveModel.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The three segments of the requests list. The title is also the filter's raw value.
enum class RequestFilter { Incoming, Outgoing, History };

// Declaration order, which is the order of the segments.
[[nodiscard]] constexpr std::array<RequestFilter, 3> requestFilterAllCases() {
    return {RequestFilter::Incoming, RequestFilter::Outgoing, RequestFilter::History};
}
[[nodiscard]] QString title(RequestFilter filter);
// Exactly the three titles, nothing else (no trimming, no case folding).
[[nodiscard]] std::optional<RequestFilter> requestFilterFromRaw(QStringView raw);

// Pending requests split by direction; everything decided goes to the history, whatever its direction.
[[nodiscard]] bool keeps(RequestFilter filter, const LiveRequest& request);
