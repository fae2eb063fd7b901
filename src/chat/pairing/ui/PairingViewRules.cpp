/*
 * Turns the state of the modifier and its relay, gate and store into what the pairing cards and
 * the comparison sheet show and enable. Nothing is cached, so callers ask again after a change. A
 * received device name passes from deviceLabel() through sanitizedLabel(), which filters it with
 * isUnsafe(). sheet() collects the values for one item from a single pass over that state.
 */
#include "chat/pairing/ui/PairingViewRules.h"

#include "chat/pairing/AutomaticChatPairingModifier.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/store/ChatStore.h"
#include "core/Graphemes.h"

namespace PairingViewRules {

namespace {

const QString kNewDevice = QStringLiteral("Новое устройство");
const QString kEllipsis = QStringLiteral("…");

// Characters that reorder or break the text around them when shown: the C0/C1 controls, line and
// paragraph separators, the bidirectional marks, embeddings, overrides and isolates, and lone
// surrogate halves.
bool isUnsafe(char32_t c) {
    // The space, 0x20, is kept, while tabs and line breaks go without a replacement: "a", tab, "b"
    // becomes "ab".
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        return true;
    }
    switch (c) {
    case 0x061C: // arabic letter mark
    case 0x200E: // left-to-right mark
    case 0x200F: // right-to-left mark
    case 0x2028:
    case 0x2029:
        return true;
    default:
        break;
    }
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF);
}

} // namespace

OutgoingCard outgoingCard(const QString& status) {
    if (status == QLatin1String("approved")) {
        return OutgoingCard::AnswerReceived;
    }
    if (status == QLatin1String("rejected") || status == QLatin1String("expired")) {
        return OutgoingCard::Refused;
    }
    // Every other status, an unknown one included, counts as waiting. The comparison is
    // case-sensitive, so "Approved" lands here too.
    return OutgoingCard::Waiting;
}

QString refusedText(const QString& status) {
    return status == QLatin1String("expired") ? QStringLiteral("Срок привязки истёк")
                                              : QStringLiteral("Привязка отклонена");
}

FirstSlot firstSlot(const AutomaticChatPairingModifier& modifier) {
    if (modifier.relay().outgoing()) {
        return FirstSlot::Outgoing;
    }
    return modifier.relay().error() ? FirstSlot::RelayFailure : FirstSlot::None;
}

QString incomingText(qsizetype pendingCount) {
    return QStringLiteral("Запрос на привязку устройства: ") + QString::number(pendingCount);
}

QString sanitizedLabel(const QString& label) {
    QString kept;
    kept.reserve(label.size());
    // Goes by code points, not UTF-16 units: an emoji stored as a surrogate pair arrives as one
    // character, whereas its halves seen singly would both be dropped as unsafe.
    for (const char32_t c : label.toUcs4()) {
        if (!isUnsafe(c)) {
            kept.append(QString::fromUcs4(&c, 1));
        }
    }
    // Trimmed after filtering, because a removed character can leave a space at the edge: a
    // right-to-left mark, a space and "Mac" first become " Mac". A name made only of such
    // characters ends up empty.
    kept = kept.trimmed();
    if (kept.isEmpty()) {
        return kNewDevice;
    }
    // With the limit of 80, a name of 80 characters stays whole, and one of 81 is cut to 79 plus
    // the ellipsis. Trimming the cut end can make it shorter still.
    if (graphemes::count(kept) > kLabelLimit) {
        return graphemes::prefix(kept, kLabelLimit - 1).trimmed() + kEllipsis;
    }
    return kept;
}

QString deviceLabel(const ChatPairingRelay::Item& item) {
    try {
        return sanitizedLabel(item.validatedRequest().device.label);
    } catch (...) {
        return kNewDevice;
    }
}

bool retryEnabled(const AutomaticChatPairingModifier& modifier) {
    return !modifier.relay().isBusy();
}

bool restartEnabled(const AutomaticChatPairingModifier& modifier) {
    return !modifier.relay().isBusy();
}

bool openChatsEnabled(const AutomaticChatPairingModifier& modifier, const ChatPairingRelay::Item& item) {
    return modifier.requesterConfirmed(item) && !modifier.relay().isBusy() &&
           !modifier.gate().isAuthenticating();
}

std::optional<RequesterConsent> requesterConsent(const AutomaticChatPairingModifier& modifier,
                                                 const ChatPairingRelay::Item& item) {
    const std::optional<QString> code = modifier.verificationCode(item);
    // Both are required: a code without a current account gives no consent line.
    if (!code || !modifier.currentAccountID()) {
        return std::nullopt;
    }
    return RequesterConsent{*code, modifier.requesterConfirmed(item)};
}

Sheet sheet(const AutomaticChatPairingModifier& modifier, const ChatPairingRelay::Item& item) {
    Sheet shown;
    shown.deviceLabel = deviceLabel(item);
    shown.code = modifier.verificationCode(item);
    shown.prepareEnabled = !modifier.gate().isAuthenticating() && !modifier.store().isPairing();
    shown.switchEnabled = shown.code.has_value();
    shown.switchOn = modifier.incomingConfirmed(item);
    shown.approved = modifier.approvedIncomingID() == item.id;
    // Needs neither a code nor the confirmation, so a request can be turned down before the chats
    // are open.
    shown.rejectEnabled = !modifier.relay().isBusy();
    // All conditions must hold at once. With a code shown and the switch on, a busy relay still
    // gives false, though the switch itself stays enabled.
    shown.approveEnabled = !shown.approved && shown.code && shown.switchOn && !modifier.relay().isBusy() &&
                           !modifier.gate().isAuthenticating();
    shown.showsError = modifier.relay().error().has_value();
    return shown;
}

} // namespace PairingViewRules
