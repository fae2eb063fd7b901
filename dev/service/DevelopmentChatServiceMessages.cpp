// Conversations, message pages, sends and one-time consumption of DevelopmentChatService.
#include "dev/service/DevelopmentChatService.h"

#include "dev/service/DevelopmentChatServiceWire_p.h"

#include <QJsonArray>

#include <algorithm>

namespace devservice {

using namespace chatwire;

namespace {

// Serves both as the default and as the largest accepted limit.
constexpr std::int64_t kPageLimit = 100;
// JSON numbers are read as doubles, which represent every whole number up to 2^53 exactly.
constexpr std::int64_t kMaxMessageVersion = std::int64_t(1) << 53;
constexpr qsizetype kMaxBlobsPerMessage = 4;

// Covers a caller without a registry, a device missing from it and a revoked device alike.
Response unknownDevice() {
    return DevelopmentChatService::error(404, QStringLiteral("unknown_device"),
                                         QStringLiteral("Устройство не найдено."));
}

Response messageNotFound() {
    return DevelopmentChatService::error(404, QStringLiteral("message_not_found"),
                                         QStringLiteral("Сообщение не найдено."));
}

// "limit" is optional (100) and at most 100.
std::optional<std::int64_t> pageLimit(const RecordedRequest& request) {
    // queryInteger returns nothing for both an absent and a malformed item, so presence is tested
    // first: absent means 100, malformed is an error.
    if (!request.queryItem(QStringLiteral("limit"))) {
        return kPageLimit;
    }
    const std::optional<std::int64_t> limit = queryInteger(request, QStringLiteral("limit"));
    // Values out of range are refused, not clamped: 0 and 101 both end in a bad request.
    if (!limit || *limit < 1 || *limit > kPageLimit) {
        return std::nullopt;
    }
    return limit;
}

// Accepts a null registry, so callers can pass the lookup result straight in.
bool isActiveDevice(const DevelopmentChatService::Registry* registry, const QString& deviceID) {
    const DevelopmentChatService::Device* device = registry ? registry->device(deviceID) : nullptr;
    return device && !device->revoked();
}

const DevelopmentChatService::Envelope* envelopeFor(const DevelopmentChatService::Message& message,
                                                    const QString& deviceID) {
    const auto it = std::find_if(
        message.envelopes.cbegin(), message.envelopes.cend(),
        [&](const DevelopmentChatService::Envelope& e) { return e.recipientDeviceID == deviceID; });
    return it == message.envelopes.cend() ? nullptr : &*it;
}

// Matches either direction, so one page holds both sides of a conversation.
bool between(const DevelopmentChatService::Message& message, const QString& a, const QString& b) {
    return (message.senderUserID == a && message.recipientUserID == b) ||
           (message.senderUserID == b && message.recipientUserID == a);
}

// A page: the items, whether more lie beyond, and the cursor of the next page when they do.
QJsonObject page(const QString& key, const QJsonArray& items, bool hasMore, std::int64_t nextCursor) {
    QJsonObject out{{key, items}, {QStringLiteral("has_more"), hasMore}};
    if (hasMore) {
        out.insert(QStringLiteral("next_cursor"), qint64(nextCursor));
    }
    return out;
}

} // namespace

// The pointer refers into m_messages and must not be kept across deliver, whose append may move
// the elements.
DevelopmentChatService::Message* DevelopmentChatService::mutableMessage(std::int64_t sequence) {
    const auto it = std::find_if(m_messages.begin(), m_messages.end(),
                                 [&](const Message& m) { return m.sequence == sequence; });
    return it == m_messages.end() ? nullptr : &*it;
}

const DevelopmentChatService::Message* DevelopmentChatService::message(std::int64_t sequence) const {
    const auto it = std::find_if(m_messages.cbegin(), m_messages.cend(),
                                 [&](const Message& m) { return m.sequence == sequence; });
    return it == m_messages.cend() ? nullptr : &*it;
}

// Assigns the next sequence and appends, so the list stays ascending by sequence. messagePage
// relies on that order, as it pages without sorting.
std::int64_t DevelopmentChatService::deliver(Message message) {
    message.sequence = ++m_lastSequence;
    m_messages.append(std::move(message));
    return m_lastSequence;
}

// Lists one entry per peer, newest conversation first, paging backwards by each conversation's
// latest sequence.
Response DevelopmentChatService::conversations(const RecordedRequest& request, const QString& caller) {
    const std::optional<std::int64_t> limit = pageLimit(request);
    const bool hasBefore = request.queryItem(QStringLiteral("before")).has_value();
    const std::optional<std::int64_t> before = queryInteger(request, QStringLiteral("before"));
    if (!limit || (hasBefore && !before)) {
        return badRequest();
    }
    QHash<QString, std::int64_t> newest;
    for (const Message& m : std::as_const(m_messages)) {
        if (m.senderUserID == caller || m.recipientUserID == caller) {
            const QString peer = m.senderUserID == caller ? m.recipientUserID : m.senderUserID;
            // A peer not seen yet reads as 0, so its first message sets the value.
            newest[peer] = std::max(newest.value(peer), m.sequence);
        }
    }
    QList<std::pair<std::int64_t, QString>> listed;
    for (auto it = newest.cbegin(); it != newest.cend(); ++it) {
        // The cursor is applied to the newest sequence of each peer, after grouping. A peer with
        // messages 20 and 50 is left out for before=40, since it belongs to an earlier page;
        // filtering messages first would list it twice.
        if (!before || it.value() < *before) {
            listed.append({it.value(), it.key()});
        }
    }
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Must be computed before the resize, which discards the evidence that more entries exist.
    const bool hasMore = listed.size() > *limit;
    listed.resize(std::min<qsizetype>(listed.size(), *limit));
    QJsonArray items;
    for (const auto& [sequence, peer] : std::as_const(listed)) {
        items.append(QJsonObject{{QStringLiteral("peer_id"), peer},
                                 {QStringLiteral("last_message_sequence"), qint64(sequence)}});
    }
    // With newest sequences 9, 7 and 4 and limit 2, the page holds 9 and 7 and next_cursor is 7;
    // before=7 then yields 4. The limit is at least 1, so last() exists whenever hasMore is true.
    return ok(page(QStringLiteral("conversations"), items, hasMore, hasMore ? listed.last().first : 0));
}

// Returns the messages between caller and peer as one of the caller's devices sees them, each with
// only that device's ciphertext.
Response DevelopmentChatService::messagePage(const RecordedRequest& request, const QString& caller) {
    const QString peer = request.queryItem(QStringLiteral("peer_id")).value_or(QString());
    const QString device = request.queryItem(QStringLiteral("device_id")).value_or(QString());
    const bool hasAfter = request.queryItem(QStringLiteral("after")).has_value();
    const bool hasBefore = request.queryItem(QStringLiteral("before")).has_value();
    const std::optional<std::int64_t> cursor =
        queryInteger(request, hasAfter ? QStringLiteral("after") : QStringLiteral("before"));
    const std::optional<std::int64_t> limit = pageLimit(request);
    // Equal flags mean both cursors or neither were given; exactly one is required because it sets
    // the direction.
    if (!isCanonicalUuid(peer) || !isCanonicalUuid(device) || hasAfter == hasBefore || !cursor || !limit) {
        return badRequest();
    }
    // The device is looked up in the caller's own registry, so another user's device ID is
    // refused.
    if (!isActiveDevice(registry(caller), device)) {
        return unknownDevice();
    }
    QList<const Message*> visible;
    for (const Message& m : std::as_const(m_messages)) {
        // A device sees only messages sealed for it, so those sent before it was registered do not
        // appear. Consumption hides a message just for the device that consumed it. The cursor
        // itself is excluded, so pages do not overlap.
        if (between(m, caller, peer) && envelopeFor(m, device) && !m.consumedBy.contains(device) &&
            (hasAfter ? m.sequence > *cursor : m.sequence < *cursor)) {
            visible.append(&m);
        }
    }
    // Newer pages go forward from the cursor, history pages back from it; both list ascending.
    const bool hasMore = visible.size() > *limit;
    if (hasMore) {
        // Keeps the items nearest the cursor. For sequences 1 to 5 and limit 2, after=0 gives 1, 2
        // with next cursor 2, while before=6 gives 4, 5 with next cursor 4.
        visible = hasAfter ? visible.first(*limit) : visible.last(*limit);
    }
    QJsonArray items;
    for (const Message* m : std::as_const(visible)) {
        items.append(QJsonObject{
            {QStringLiteral("sequence"), qint64(m->sequence)},
            {QStringLiteral("client_message_id"), m->clientMessageID},
            {QStringLiteral("sender_user_id"), m->senderUserID},
            {QStringLiteral("sender_device_id"), m->senderDeviceID},
            {QStringLiteral("ciphertext"), envelopeFor(*m, device)->ciphertext},
            {QStringLiteral("safety"), m->safety},
        });
    }
    const std::int64_t next = visible.isEmpty() ? 0 : (hasAfter ? visible.last() : visible.first())->sequence;
    return ok(page(QStringLiteral("messages"), items, hasMore, next));
}

// Validates the shape of the body, then looks for a repeat, then checks devices, versions,
// envelopes and blobs. Nothing is stored until all checks have passed, so a refused send can be
// retried with the same client_message_id.
Response DevelopmentChatService::send(const RecordedRequest& request, const QString& caller) {
    const std::optional<QJsonObject> body = objectBody(request);
    if (!body) {
        return badRequest();
    }
    Message message;
    message.senderUserID = caller;
    message.recipientUserID = body->value(QLatin1StringView("recipient_user_id")).toString();
    message.clientMessageID = body->value(QLatin1StringView("client_message_id")).toString();
    message.senderDeviceID = body->value(QLatin1StringView("sender_device_id")).toString();
    const auto senderVersion =
        integer(body->value(QLatin1StringView("sender_registry_version")), 0, kMaxMessageVersion);
    const auto recipientVersion =
        integer(body->value(QLatin1StringView("recipient_registry_version")), 0, kMaxMessageVersion);
    const auto protocol = integer(body->value(QLatin1StringView("protocol_version")), 0, kMaxMessageVersion);
    const QJsonValue envelopes = body->value(QLatin1StringView("envelopes"));
    const QJsonValue safety = body->value(QLatin1StringView("safety"));
    const QJsonValue blobs = body->value(QLatin1StringView("blob_ids"));
    if (!isCanonicalUuid(message.recipientUserID) || !isCanonicalUuid(message.clientMessageID) ||
        !isCanonicalUuid(message.senderDeviceID) || !senderVersion || !recipientVersion || !protocol ||
        !envelopes.isArray() || !safety.isBool() || !blobs.isArray() || message.recipientUserID == caller) {
        return badRequest();
    }
    message.safety = safety.toBool();
    for (const QJsonValue& item : envelopes.toArray()) {
        const QJsonObject envelope = item.toObject();
        const QString device = envelope.value(QLatin1StringView("recipient_device_id")).toString();
        // Decoded only to check encoding and size; the text is stored as received.
        const std::optional<QByteArray> sealed = base64Url(envelope.value(QLatin1StringView("ciphertext")));
        if (!item.isObject() || !isCanonicalUuid(device) || !sealed || sealed->isEmpty() ||
            sealed->size() > ChatE2EE::maximumEnvelopeSize) {
            return badRequest();
        }
        message.envelopes.append({device, envelope.value(QLatin1StringView("ciphertext")).toString()});
    }
    for (const QJsonValue& item : blobs.toArray()) {
        // Listing the same blob twice is refused.
        if (!isCanonicalUuid(item.toString()) || message.blobIDs.contains(item.toString())) {
            return badRequest();
        }
        message.blobIDs.append(item.toString());
    }

    // A repeat (a re-send after a lost answer, a retry) is the message already stored.
    const auto first = std::find_if(m_messages.cbegin(), m_messages.cend(), [&](const Message& m) {
        return m.senderUserID == caller && m.clientMessageID == message.clientMessageID;
    });
    // Runs before the registry checks, so a retry still succeeds if a device list changed after
    // the first send. Only the recipient is compared: other differences are ignored and the stored
    // message stands.
    if (first != m_messages.cend()) {
        if (first->recipientUserID != message.recipientUserID) {
            return error(
                409, QStringLiteral("duplicate_message"),
                QStringLiteral("Сообщение с этим идентификатором уже отправлено другому получателю."));
        }
        ++m_repeatedSends;
        return ok({{QStringLiteral("sequence"), qint64(first->sequence)}});
    }

    const Registry* own = registry(caller);
    // Passing this check also proves own is not null, which the version comparison below needs.
    if (!isActiveDevice(own, message.senderDeviceID)) {
        return unknownDevice();
    }
    const Registry* peer = registry(message.recipientUserID);
    if (!peer) {
        return error(409, QStringLiteral("recipient_unavailable"),
                     QStringLiteral("Получатель не активировал защищённые чаты."));
    }
    if (*protocol != ChatE2EE::protocolVersion) {
        return error(400, QStringLiteral("unsupported_protocol"),
                     QStringLiteral("Версия протокола не поддерживается."));
    }
    // The lower bound of 0 set when parsing makes these casts to unsigned lossless.
    if (std::uint64_t(*senderVersion) != own->version || std::uint64_t(*recipientVersion) != peer->version) {
        return error(409, QStringLiteral("stale_registry"),
                     QStringLiteral("Реестр устройств изменился. Повторите запрос."));
    }
    // The sender's devices are included, the sending one too, so they can read the message back.
    // If the caller has A and B and the peer has C, exactly one envelope each for A, B and C is
    // required.
    QStringList expected = own->activeDeviceIDs() + peer->activeDeviceIDs();
    QStringList sealedFor;
    for (const Envelope& envelope : std::as_const(message.envelopes)) {
        sealedFor.append(envelope.recipientDeviceID);
    }
    // Sorting makes envelope order irrelevant while still catching a missing, extra or doubled
    // device.
    std::sort(expected.begin(), expected.end());
    std::sort(sealedFor.begin(), sealedFor.end());
    if (expected != sealedFor) {
        return error(409, QStringLiteral("envelope_mismatch"),
                     QStringLiteral("Конверты не совпадают с устройствами получателей."));
    }
    if (message.blobIDs.size() > kMaxBlobsPerMessage) {
        return badRequest();
    }
    for (const QString& blobID : std::as_const(message.blobIDs)) {
        const Upload* blob = upload(blobID);
        // Requiring ownership stops a sender from opening another user's blob to themselves
        // through mayRead by naming it in a message.
        if (!blob || blob->ownerUserID != caller || !blob->ready) {
            return error(409, QStringLiteral("blob_not_ready"), QStringLiteral("Вложение не загружено."));
        }
    }
    ++m_storedSends;
    return ok({{QStringLiteral("sequence"), qint64(deliver(std::move(message)))}});
}

// Marks a one-time message as consumed by one of the recipient's devices.
Response DevelopmentChatService::consume(const RecordedRequest& request, const QString& caller) {
    // "/mobile/chat/messages/" + sequence + "/consume"
    const QList<QByteArray> parts = request.path.split('/');
    bool parsed = false;
    // "/mobile/chat/messages/42/consume" splits into six parts, the first empty, with 42 at index
    // 4. With any other count parsed stays false, so parts[5] is not read below.
    const std::int64_t sequence = parts.size() == 6 ? parts[4].toLongLong(&parsed) : 0;
    if (!parsed || parts[5] != "consume") {
        return messageNotFound();
    }
    const std::optional<QJsonObject> body = objectBody(request);
    const QString device = body ? body->value(QLatin1StringView("device_id")).toString() : QString();
    if (!isCanonicalUuid(device)) {
        return badRequest();
    }
    if (!isActiveDevice(registry(caller), device)) {
        return unknownDevice();
    }
    Message* found = mutableMessage(sequence);
    // The sender's devices hold envelopes too, but only the recipient may consume.
    if (!found || found->recipientUserID != caller || !envelopeFor(*found, device)) {
        return messageNotFound();
    }
    if (!found->safety) {
        return error(409, QStringLiteral("not_one_time"), QStringLiteral("Сообщение не одноразовое."));
    }
    // Repeating the call is answered with ok but counted once per device.
    if (!found->consumedBy.contains(device)) {
        found->consumedBy.insert(device);
        ++m_consumes;
    }
    return ok();
}

} // namespace devservice
