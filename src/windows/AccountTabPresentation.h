#pragma once

#include <QLatin1StringView>
#include <QString>

#include <optional>

class AccountTab;

// What a tab's button shows, as a plain value, and the rules that turn it into texts and symbols.
// The bar recomputes it from the tab whenever the tab's observed state changes.
struct AccountTabPresentation {
    // The one status item of a tab button: the first that applies, in this order.
    enum class StatusItem { Progress, Call, Badge, None };

    QString title;
    std::optional<QString> shortID; // only while the session holds account data
    bool hasSession = false;
    bool busy = false; // the session signs in, acts or restores
    bool inCall = false;
    int activityCount = 0;
    bool canClose = true;
    bool selected = false;

    // What `tab` shows now.
    [[nodiscard]] static AccountTabPresentation of(const AccountTab& tab, bool selected);

    [[nodiscard]] StatusItem statusItem() const;
    // The count as the badge shows it: capped at 99.
    [[nodiscard]] QString badgeText() const;
    [[nodiscard]] QLatin1StringView personSymbol() const;
    [[nodiscard]] QString shortIDText() const; // "#" and the short id; empty without account data
    [[nodiscard]] QString closeToolTip() const;
    [[nodiscard]] QString accessibleName() const;
    [[nodiscard]] QString closeAccessibleName() const;

    friend bool operator==(const AccountTabPresentation&, const AccountTabPresentation&) = default;
};

// The bar's other texts.
namespace AccountTabTexts {

inline constexpr int kBadgeCap = 99;

[[nodiscard]] QString addToolTip(bool canAdd);
[[nodiscard]] QString addAccessibleName();
// The closing question's title; "Аккаунт" stands in when no tab is being closed.
[[nodiscard]] QString closingTitle(const std::optional<QString>& tabTitle);
[[nodiscard]] QString closingMessage();

} // namespace AccountTabTexts
