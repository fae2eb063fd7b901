#pragma once

#include "live/LiveModel.h"
#include "screens/logic/RequestFilter.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <vector>

// What the requests list shows, computed from the account data and the view state alone.

// Case-insensitive containment under the locale's case rules; accents and other marks still count.
// An empty query is contained in every text.
[[nodiscard]] bool containsFolded(const QString& text, const QString& query, const QLocale& locale);

// The search looks at the title and the other party's names only: the alias finds a friend, and so
// does the nickname behind it. The query is used as typed, spaces included.
[[nodiscard]] bool matchesQuery(const LiveRequest& request, const QString& query,
                                const QLocale& locale = QLocale());

// The requests the filter and the query keep, in the service's order; nothing sorts them.
[[nodiscard]] std::vector<LiveRequest> listedRequests(const std::vector<LiveRequest>& requests,
                                                      RequestFilter filter, const QString& query,
                                                      const QLocale& locale = QLocale());

// The first request with that id among all of them (not only the listed ones); null when none.
// The pointer lives as long as the vector is left unchanged.
[[nodiscard]] const LiveRequest* findRequest(const std::vector<LiveRequest>& requests, const QUuid& id);

// A row's date: the day and the abbreviated month, in the locale's order.
// The one line shown instead of an empty list: "no requests", or "nothing found" for a search.
[[nodiscard]] QString emptyRequestListText(const QString& query);

[[nodiscard]] QString rowDateLabel(const QDateTime& at, const QLocale& locale = QLocale(),
                                   const QTimeZone& zone = QTimeZone::systemTimeZone());
// The detail's date: day, full month, year, hour and minute, in the locale's order and clock.
[[nodiscard]] QString detailDateLabel(const QDateTime& at, const QLocale& locale = QLocale(),
                                      const QTimeZone& zone = QTimeZone::systemTimeZone());
