#pragma once

#include "chat/pairing/ChatPairingRelay.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// The relay's readers of the service's answers, free of the relay object and of the network, so
// that they can be run on their own (fuzzing, benchmarks). Every reader throws; nothing here
// publishes anything.
namespace ChatPairingRelayRecords {

// Failure words of the relay's own checks.
inline constexpr QLatin1StringView kInboxSizeField("pairing inbox size");
inline constexpr QLatin1StringView kAccountField("pairing account");
inline constexpr QLatin1StringView kResponseField("pairing relay response");
inline constexpr QLatin1StringView kIdentityField("pairing relay identity");
inline constexpr QLatin1StringView kSubstitutionField("pairing response substitution");
inline constexpr QLatin1StringView kChangedField("pairing request changed; compare the code again");
inline constexpr QLatin1StringView kDeliveryField("pairing approval delivery");
inline constexpr QLatin1StringView kRejectionField("pairing rejection");

// Most requests one inbox may hold.
inline constexpr qsizetype kMaximumInboxSize = 5;

// The answer to the inbox read.
struct Inbox {
    QList<ChatPairingRelay::Item> requests;
    std::uint64_t identityEpoch = 0; // 0 while the account has no encrypted identity
    std::optional<QString> rootPublicKey;
};

// Strict JSON (repeated keys refused, integers exact to 2^64-1); only the JSON types are checked
// and other keys are ignored. Throws DecodingError.
[[nodiscard]] Inbox decodeInbox(QByteArrayView bytes);
[[nodiscard]] ChatPairingRelay::Item decodeItem(QByteArrayView bytes);

// The inbox's size, then every request in order: validated and of `accountID`. Throws the first
// failure, so one bad request refuses the whole inbox.
void validateInbox(const Inbox& inbox, const QString& accountID);

// validatedRequest() and the request's user equal to `accountID` (else invalid(`accountField`)).
ChatPairing::Request validatedForAccount(const ChatPairingRelay::Item& item, const QString& accountID,
                                         QLatin1StringView accountField);

// "YYYY-MM-DDTHH:MM:SS" with a fraction exactly when the text holds a ".", then "Z" or "±hhmm".
// The moment in UTC, or none for any other text.
[[nodiscard]] std::optional<QDateTime> parseExpiry(QStringView text);

} // namespace ChatPairingRelayRecords
