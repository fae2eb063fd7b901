#pragma once

#include "chat/pairing/ChatPairingRelay.h"

#include <QString>

#include <optional>

class AutomaticChatPairingModifier;

// What the pairing cards and the comparison sheet show and allow, as plain functions over the
// modifier's state, so the rules are tested without a window.
namespace PairingViewRules {

// The card of the new computer's own request, chosen by its exact status.
enum class OutgoingCard { Waiting, AnswerReceived, Refused };
[[nodiscard]] OutgoingCard outgoingCard(const QString& status);
// "Срок привязки истёк" for "expired", else "Привязка отклонена".
[[nodiscard]] QString refusedText(const QString& status);

// The first slot of the overlay: the own request wins over a relay failure.
enum class FirstSlot { None, Outgoing, RelayFailure };
[[nodiscard]] FirstSlot firstSlot(const AutomaticChatPairingModifier& modifier);
[[nodiscard]] QString incomingText(qsizetype pendingCount);

// A device name received from another device, made safe to show: no control or bidirectional
// control characters, at most kLabelLimit user-perceived characters (cut with "…"); an empty one
// reads "Новое устройство".
inline constexpr qsizetype kLabelLimit = 80;
[[nodiscard]] QString sanitizedLabel(const QString& label);
// The label of the device inside the item's request; "Новое устройство" when the request fails its
// checks.
[[nodiscard]] QString deviceLabel(const ChatPairingRelay::Item& item);

// The cards' controls.
[[nodiscard]] bool retryEnabled(const AutomaticChatPairingModifier& modifier);
[[nodiscard]] bool restartEnabled(const AutomaticChatPairingModifier& modifier);
[[nodiscard]] bool openChatsEnabled(const AutomaticChatPairingModifier& modifier,
                                    const ChatPairingRelay::Item& item);
// The code line and the switch of the new computer: absent without a code or account data.
struct RequesterConsent {
    QString code;
    bool confirmed = false;
};
[[nodiscard]] std::optional<RequesterConsent> requesterConsent(const AutomaticChatPairingModifier& modifier,
                                                               const ChatPairingRelay::Item& item);

// Everything the comparison sheet shows for its item.
struct Sheet {
    QString deviceLabel;
    std::optional<QString> code; // none: the sheet asks to open the chats first
    bool prepareEnabled = false; // "Открыть чаты на доверенном устройстве"
    bool switchEnabled = false;
    bool switchOn = false;
    bool approved = false; // "Закрыть" and a disabled "Разрешено" instead of the two actions
    bool rejectEnabled = false;
    bool approveEnabled = false;
    bool showsError = false;
};
[[nodiscard]] Sheet sheet(const AutomaticChatPairingModifier& modifier, const ChatPairingRelay::Item& item);

} // namespace PairingViewRules
