/*
 * Names the segments of the requests list, reads a name back into a filter and decides which
 * requests a segment keeps. Parsing compares against title itself, so rewording a title also
 * changes the raw value that is accepted.
 */
#include "screens/logic/RequestFilter.h"

QString title(RequestFilter filter) {
    switch (filter) {
    case RequestFilter::Incoming:
        return QStringLiteral("Входящие");
    case RequestFilter::Outgoing:
        return QStringLiteral("Исходящие");
    case RequestFilter::History:
        return QStringLiteral("История");
    }
    return {};
}

std::optional<RequestFilter> requestFilterFromRaw(QStringView raw) {
    for (const RequestFilter filter : requestFilterAllCases()) {
        if (raw == title(filter)) {
            return filter;
        }
    }
    return std::nullopt;
}

bool keeps(RequestFilter filter, const LiveRequest& request) {
    // Pending is tested in every case, so no request is kept both by the history and by a
    // direction.
    const bool pending = request.status == ApprovalStatus::Pending;
    switch (filter) {
    case RequestFilter::Incoming:
        return pending && request.direction == ApprovalDirection::Incoming;
    case RequestFilter::Outgoing:
        return pending && request.direction == ApprovalDirection::Outgoing;
    case RequestFilter::History:
        return !pending;
    }
    return false;
}
