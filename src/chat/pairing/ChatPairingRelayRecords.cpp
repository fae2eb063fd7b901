// The relay's records: Item's coding, expiry and validation, and the readers of the service's answers.

#include "chat/pairing/ChatPairingRelayRecords_p.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Json.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace ChatPairingRelayRecords {

using ChatE2EE::JsonObjectReader;
using Item = ChatPairingRelay::Item;

namespace {

// Longest request code a record may carry, in user-perceived characters.
constexpr qsizetype kMaximumCodeLength = 16384;

// Whether the text has more than `limit` user-perceived characters. Only a growing prefix is
// analysed: an oversized answer is refused after a look at its start rather than a full pass.
bool longerThan(const QString& text, qsizetype limit) {
    // A character holds at least one UTF-16 unit.
    if (text.size() <= limit) {
        return false;
    }
    for (qsizetype window = 2 * limit;; window *= 2) {
        const qsizetype n = std::min(window, text.size());
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), n);
        qsizetype count = 0;
        for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
            // The end of a cut window is not a boundary of the whole text.
            if (at == n && n != text.size()) {
                break;
            }
            if (++count > limit) {
                return true;
            }
        }
        if (n == text.size()) {
            return false;
        }
    }
}

bool isKnownStatus(const QString& status) {
    return status == QLatin1StringView("pending") || status == QLatin1StringView("approved") ||
           status == QLatin1StringView("rejected") || status == QLatin1StringView("expired");
}

// Both the strict decoder's reader and the lenient JSON one read the same fields.
template <typename Reader>
Item itemFrom(const Reader& reader) {
    Item item;
    item.id = reader.string(QLatin1StringView("id"));
    item.requestCode = reader.string(QLatin1StringView("request_code"));
    item.status = reader.string(QLatin1StringView("status"));
    item.expiresAt = reader.string(QLatin1StringView("expires_at"));
    item.approvalCode = reader.optionalString(QLatin1StringView("approval_code"));
    return item;
}

// A fixed number of ASCII digits at `at`, or -1.
int digits(QStringView text, qsizetype at, qsizetype count) {
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return -1;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool charAt(QStringView text, qsizetype at, char16_t expected) {
    return at < text.size() && text[at].unicode() == expected;
}

} // namespace

Inbox decodeInbox(QByteArrayView bytes) {
    const ChatE2EE::JsonValue document = ChatE2EE::parseStrictJson(bytes);
    const JsonObjectReader reader(document);
    Inbox inbox;
    const std::vector<ChatE2EE::JsonValue>& requests = reader.array(QLatin1StringView("requests"));
    // Counted before any element is read, so an oversized list costs no decoding.
    inbox.requests.reserve(qsizetype(std::min<std::size_t>(requests.size(), kMaximumInboxSize + 1)));
    qsizetype index = 0;
    for (const ChatE2EE::JsonValue& value : requests) {
        const QString path = reader.pathOf(QLatin1StringView("requests")) + QLatin1Char('[') +
                             QString::number(index++) + QLatin1Char(']');
        inbox.requests.append(itemFrom(JsonObjectReader(value, path)));
    }
    inbox.identityEpoch = reader.unsignedInteger(QLatin1StringView("identity_epoch"),
                                                 std::numeric_limits<std::uint64_t>::max());
    inbox.rootPublicKey = reader.optionalString(QLatin1StringView("root_public_key"));
    return inbox;
}

Item decodeItem(QByteArrayView bytes) {
    const ChatE2EE::JsonValue document = ChatE2EE::parseStrictJson(bytes);
    return itemFrom(JsonObjectReader(document));
}

ChatPairing::Request validatedForAccount(const Item& item, const QString& accountID,
                                         QLatin1StringView accountField) {
    ChatPairing::Request request = item.validatedRequest();
    if (request.userID != accountID) {
        throw ChatE2EE::Failure::invalid(accountField);
    }
    return request;
}

void validateInbox(const Inbox& inbox, const QString& accountID) {
    if (inbox.requests.size() > kMaximumInboxSize) {
        throw ChatE2EE::Failure::invalid(kInboxSizeField);
    }
    for (const Item& item : inbox.requests) {
        (void)validatedForAccount(item, accountID, kAccountField);
    }
}

std::optional<QDateTime> parseExpiry(QStringView text) {
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || !charAt(text, 4, u'-') ||
        !charAt(text, 7, u'-') || !charAt(text, 10, u'T') || !charAt(text, 13, u':') ||
        !charAt(text, 16, u':')) {
        return std::nullopt;
    }
    qsizetype at = 19;
    int milliseconds = 0;
    // A fraction is expected exactly when the text holds a "." anywhere.
    if (text.contains(u'.')) {
        if (!charAt(text, at, u'.')) {
            return std::nullopt;
        }
        ++at;
        const qsizetype start = at;
        while (at < text.size() && text[at].unicode() >= u'0' && text[at].unicode() <= u'9') {
            if (at - start < 3) {
                milliseconds = milliseconds * 10 + (text[at].unicode() - u'0');
            }
            ++at;
        }
        if (at == start) {
            return std::nullopt;
        }
        for (qsizetype scale = at - start; scale < 3; ++scale) {
            milliseconds *= 10;
        }
    }
    int offsetSeconds = 0;
    if (charAt(text, at, u'Z')) {
        ++at;
    } else if (charAt(text, at, u'+') || charAt(text, at, u'-')) {
        const int sign = text[at].unicode() == u'-' ? -1 : 1;
        const int offsetHours = digits(text, at + 1, 2);
        const int offsetMinutes = digits(text, at + 3, 2);
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
        at += 5;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, milliseconds);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace ChatPairingRelayRecords

// --- Item -----------------------------------------------------------------------------------------

ChatPairingRelay::Item ChatPairingRelay::Item::fromJSON(const QJsonObject& object) {
    return ChatPairingRelayRecords::itemFrom(wire::ObjectReader(object));
}

QJsonObject ChatPairingRelay::Item::toJSON() const {
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("request_code"), requestCode},
        {QStringLiteral("status"), status},
        {QStringLiteral("expires_at"), expiresAt},
    };
    if (approvalCode) {
        object.insert(QStringLiteral("approval_code"), *approvalCode);
    }
    return object;
}

bool ChatPairingRelay::Item::isExpired(const QDateTime& now) const {
    const std::optional<QDateTime> expiry = ChatPairingRelayRecords::parseExpiry(expiresAt);
    return !expiry || now >= *expiry;
}

ChatPairing::Request ChatPairingRelay::Item::validatedRequest() const {
    using namespace ChatPairingRelayRecords;
    // The record's own checks come before any decoding: the length bounds the work that follows.
    if (longerThan(requestCode, kMaximumCodeLength) || requestCode != requestCode.trimmed() ||
        !isKnownStatus(status)) {
        throw ChatE2EE::Failure::invalid(kResponseField);
    }
    ChatPairing::Request request = ChatPairing::decodeRequest(requestCode);
    // A code names a device asking to be admitted, never one that another device authorized.
    if (request.device.deviceID != id || request.device.parentDeviceID ||
        request.device.authorizationSignature) {
        throw ChatE2EE::Failure::invalid(kIdentityField);
    }
    const QUuid userID = ChatE2EE::parseCanonicalUUID(request.userID);
    ChatPairing::bundle(request.device, userID, request.identityEpoch).verifySelfSignature();
    return request;
}
