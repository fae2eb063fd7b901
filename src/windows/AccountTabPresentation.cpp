/*
 * Turns the live state of one account tab into the plain values its button draws, and those values
 * into texts and symbols. of() does the reading from the tab and its session; the other members
 * work on the copied fields alone, so a presentation stays as it was taken until a new one
 * replaces it. AccountTabTexts adds the texts that need no such copy.
 */
#include "windows/AccountTabPresentation.h"

#include "calls/CallService.h"
#include "live/LiveSession.h"
#include "shell/AccountTab.h"
#include "ui/Symbols.h"

#include <algorithm>

AccountTabPresentation AccountTabPresentation::of(const AccountTab& tab, bool selected) {
    const LiveSession& session = tab.session();
    AccountTabPresentation p;
    p.title = tab.title();
    if (const auto& snapshot = session.snapshot()) {
        p.shortID = snapshot->account.shortID;
    }
    p.hasSession = session.hasSession();
    // Restoring a saved session counts as busy too, so the button shows progress in both cases.
    p.busy = session.isBusy() || session.isRestoring();
    p.inCall = tab.calls().state().isActive();
    p.activityCount = tab.activityCount();
    p.canClose = tab.canClose();
    p.selected = selected;
    return p;
}

// A busy tab with a call shows Progress, and the call symbol only appears once the work ends. A
// count of zero or less shows nothing.
AccountTabPresentation::StatusItem AccountTabPresentation::statusItem() const {
    if (busy) {
        return StatusItem::Progress;
    }
    if (inCall) {
        return StatusItem::Call;
    }
    if (activityCount >= 1) {
        return StatusItem::Badge;
    }
    return StatusItem::None;
}

// Goes through statusItem(), so the text is empty whenever a call or progress takes the badge's
// place. A count of 5 gives "5" and 120 gives "99", without a plus sign.
QString AccountTabPresentation::badgeText() const {
    if (statusItem() != StatusItem::Badge) {
        return {};
    }
    return QString::number(std::min(activityCount, AccountTabTexts::kBadgeCap));
}

QLatin1StringView AccountTabPresentation::personSymbol() const {
    return hasSession ? Symbols::personCropCircleFill : Symbols::personBadgePlus;
}

QString AccountTabPresentation::shortIDText() const {
    return shortID ? QStringLiteral("#") + *shortID : QString();
}

QString AccountTabPresentation::closeToolTip() const {
    return canClose ? QStringLiteral("Закрыть вкладку") : QStringLiteral("Сначала завершите звонок");
}

QString AccountTabPresentation::accessibleName() const {
    return QStringLiteral("Аккаунт: ") + title;
}

QString AccountTabPresentation::closeAccessibleName() const {
    return QStringLiteral("Закрыть вкладку ") + title;
}

namespace AccountTabTexts {

QString addToolTip(bool canAdd) {
    // The shortcut is the menu command's; this only names it.
    return canAdd ? QStringLiteral("Новый аккаунт · Ctrl+T") : QStringLiteral("Можно открыть до 8 аккаунтов");
}

QString addAccessibleName() {
    return QStringLiteral("Открыть новую вкладку аккаунта");
}

// Only an absent title is replaced; an empty one stays empty between the quotation marks.
QString closingTitle(const std::optional<QString>& tabTitle) {
    return QStringLiteral("Закрыть вкладку «") + tabTitle.value_or(QStringLiteral("Аккаунт")) +
           QStringLiteral("»?");
}

QString closingMessage() {
    return QStringLiteral("Вход будет завершён только в этой вкладке. Другие аккаунты останутся открыты. "
                          "Ключи защищённых чатов не удаляются.");
}

} // namespace AccountTabTexts
