/*
 * Derives everything a request card displays from a request and its folded state, as plain values
 * without a widget. card() chooses texts by direction, then either cuts title and body through
 * firstLine() or passes them whole and adds the decision buttons. headerFitsOnOneLine() is a
 * separate width test for the header layout.
 */
#include "chat/timeline/ChatRequestCardPresentation.h"

#include "live/RequestDecision.h"

namespace ChatRequestCardPresentation {

namespace {

bool isLineBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029) ||
           c == QChar(0x0085) || c == QChar(0x000B) || c == QChar(0x000C);
}

QString cardButtonTitle(ApprovalStatus decision) {
    // The card's cancel is shorter than the request screen's: the card already says whose request it is.
    return decision == ApprovalStatus::Cancelled ? QStringLiteral("Отменить") : decisionTitle(decision);
}

} // namespace

QString firstLine(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i))) {
            continue;
        }
        qsizetype rest = i + 1;
        // CR LF counts as one break; otherwise "Title\r\n" would seem to have more text after it
        // and gain an ellipsis.
        if (text.at(i) == QLatin1Char('\r') && rest < text.size() && text.at(rest) == QLatin1Char('\n')) {
            ++rest;
        }
        // A single break at the very end adds no ellipsis: "a\n" gives "a", while "a\nb" and
        // "a\n\n" give "a…".
        return rest < text.size() ? text.left(i) + QStringLiteral("…") : text.left(i);
    }
    return text;
}

bool headerFitsOnOneLine(qreal labelWidth, qreal pillWidth, qreal available) {
    // An exact fit counts: 100 + 12 + 88 fits in 200.
    return labelWidth + kHeaderGap + pillWidth <= available;
}

Card card(const LiveRequest& request, bool expanded) {
    Card c;
    const bool outgoing = request.direction == ApprovalDirection::Outgoing;
    c.labelSymbol = QLatin1StringView("checkmark.seal.fill");
    c.label = outgoing ? QStringLiteral("Ваша заявка") : QStringLiteral("Заявка вам");
    c.trailing = outgoing;
    c.titleOnOneLine = !expanded;
    c.title = expanded ? request.title : firstLine(request.title);
    c.chevronSymbol = expanded ? QLatin1StringView("chevron.up") : QLatin1StringView("chevron.down");
    c.toggleAccessibilityLabel =
        expanded ? QStringLiteral("Свернуть заявку") : QStringLiteral("Развернуть заявку");
    if (expanded) {
        c.bodyStyle = BodyStyle::whole;
        c.body = request.body;
        c.bodySelectable = true;
        // Buttons keep the order availableDecisions() gives, and a folded card has none.
        for (const ApprovalStatus decision : availableDecisions(request)) {
            c.buttons.push_back({decision, cardButtonTitle(decision), decision == ApprovalStatus::Approved,
                                 isDestructive(decision)});
        }
    } else if (!request.body.isEmpty()) {
        // A folded card with an empty body skips this and keeps the default hidden style, whereas
        // an unfolded one is `whole` even when its body is empty.
        c.bodyStyle = BodyStyle::firstLine;
        c.body = firstLine(request.body);
    }
    return c;
}

} // namespace ChatRequestCardPresentation
