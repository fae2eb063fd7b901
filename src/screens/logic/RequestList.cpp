#include "screens/logic/RequestList.h"

#include <QRegularExpression>

namespace {

enum class DateOrder { DayFirst, MonthFirst, YearFirst };

// The order of the fields in the locale's own short date (such as "dd.MM.yyyy" or "M/d/yy").
DateOrder dateOrder(const QLocale& locale) {
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype day = format.indexOf(QLatin1Char('d'));
    const qsizetype month = format.indexOf(QLatin1Char('M'));
    const qsizetype year = format.indexOf(QLatin1Char('y'));
    if (year >= 0 && (day < 0 || year < day) && (month < 0 || year < month)) {
        return DateOrder::YearFirst;
    }
    if (month >= 0 && day >= 0 && month < day) {
        return DateOrder::MonthFirst;
    }
    return DateOrder::DayFirst;
}

// The locale's short time without its seconds: some locales ("C" among them) keep them in the
// short format too. A seconds field goes together with the separator in front of it.
QString timeWithoutSeconds(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[^hHmaApP]?s+(\\.z+)?"));
    format.remove(seconds);
    return format.trimmed();
}

} // namespace

bool containsFolded(const QString& text, const QString& query, const QLocale& locale) {
    if (query.isEmpty()) {
        return true;
    }
    // The locale lowers first (dotted and dotless i, final sigma); the case-insensitive test then
    // folds whatever lowering leaves apart. Neither removes marks, so "е" never finds "ё".
    return locale.toLower(text).contains(locale.toLower(query), Qt::CaseInsensitive);
}

bool matchesQuery(const LiveRequest& request, const QString& query, const QLocale& locale) {
    if (query.isEmpty()) {
        return true;
    }
    return containsFolded(request.title, query, locale) ||
           containsFolded(request.person.displayName(), query, locale) ||
           containsFolded(request.person.nickname, query, locale);
}

std::vector<LiveRequest> listedRequests(const std::vector<LiveRequest>& requests, RequestFilter filter,
                                        const QString& query, const QLocale& locale) {
    std::vector<LiveRequest> listed;
    for (const LiveRequest& request : requests) {
        if (keeps(filter, request) && matchesQuery(request, query, locale)) {
            listed.push_back(request);
        }
    }
    return listed;
}

const LiveRequest* findRequest(const std::vector<LiveRequest>& requests, const QUuid& id) {
    for (const LiveRequest& request : requests) {
        if (request.id == id) {
            return &request;
        }
    }
    return nullptr;
}

QString emptyRequestListText(const QString& query) {
    return query.trimmed().isEmpty() ? QStringLiteral("Заявок нет") : QStringLiteral("Ничего не найдено");
}

QString rowDateLabel(const QDateTime& at, const QLocale& locale, const QTimeZone& zone) {
    const QString format =
        dateOrder(locale) == DateOrder::DayFirst ? QStringLiteral("d MMM") : QStringLiteral("MMM d");
    return locale.toString(at.toTimeZone(zone), format);
}

QString detailDateLabel(const QDateTime& at, const QLocale& locale, const QTimeZone& zone) {
    QString date;
    switch (dateOrder(locale)) {
    case DateOrder::DayFirst:
        date = QStringLiteral("d MMMM yyyy");
        break;
    case DateOrder::MonthFirst:
        date = QStringLiteral("MMMM d, yyyy");
        break;
    case DateOrder::YearFirst:
        date = QStringLiteral("yyyy MMMM d");
        break;
    }
    // The locale's short time: 24-hour or with its AM/PM marker, never seconds.
    const QString format = date + QStringLiteral(", ") + timeWithoutSeconds(locale);
    return locale.toString(at.toTimeZone(zone), format);
}
