#pragma once

#include "live/LiveModel.h"

#include <QLatin1StringView>
#include <QString>

#include <vector>

// What a request card shows folded and unfolded, and which decisions it offers. The card only shows
// this and hands the chosen status on; it takes no decision itself.
namespace ChatRequestCardPresentation {

inline constexpr qreal kMaximumWidth = 440;
// The least space between the header label and the status pill on one line.
inline constexpr qreal kHeaderGap = 12;

struct DecisionButton {
    ApprovalStatus decision;
    QString title;
    bool prominent = false;   // the filled style
    bool destructive = false; // the bordered style with the destructive role

    friend bool operator==(const DecisionButton&, const DecisionButton&) = default;
};

enum class BodyStyle { hidden, firstLine, whole };

struct Card {
    QLatin1StringView labelSymbol;
    QString label;
    // Folded: one line; with more after a line break, that line ends in "…".
    QString title;
    bool titleOnOneLine = true;
    QLatin1StringView chevronSymbol;
    QString toggleAccessibilityLabel;
    BodyStyle bodyStyle = BodyStyle::hidden;
    QString body;
    bool bodySelectable = false;
    std::vector<DecisionButton> buttons;
    // The user's own requests stand at the trailing edge, requests to the user at the leading one.
    bool trailing = false;
};

[[nodiscard]] Card card(const LiveRequest& request, bool expanded);

// The text up to the first line break, with "…" when more text follows it.
[[nodiscard]] QString firstLine(const QString& text);

// Whether label, gap and pill fit on one line of `available` width; else the pill goes under the label.
[[nodiscard]] bool headerFitsOnOneLine(qreal labelWidth, qreal pillWidth, qreal available);

} // namespace ChatRequestCardPresentation
