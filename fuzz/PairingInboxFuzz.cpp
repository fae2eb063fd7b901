#include "chat/pairing/ChatPairingRelayRecords_p.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>

// One input read as the inbox and validated as a tick does, every request checked for expiry on the
// way; then read as the single record a write answers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString account = QStringLiteral("11111111-2222-4333-8444-555555555555");
    const QDateTime now(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
    try {
        const ChatPairingRelayRecords::Inbox inbox = ChatPairingRelayRecords::decodeInbox(bytes);
        for (const ChatPairingRelay::Item& item : inbox.requests) {
            (void)item.isExpired(now);
        }
        ChatPairingRelayRecords::validateInbox(inbox, account);
    } catch (const std::exception&) {
    }
    try {
        const ChatPairingRelay::Item item = ChatPairingRelayRecords::decodeItem(bytes);
        (void)ChatPairingRelayRecords::parseExpiry(item.expiresAt);
        (void)ChatPairingRelayRecords::validatedForAccount(item, account,
                                                           ChatPairingRelayRecords::kSubstitutionField);
    } catch (const std::exception&) {
    }
    return 0;
}
