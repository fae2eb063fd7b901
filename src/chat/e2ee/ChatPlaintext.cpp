/*
 * Holds the content of a chat message as a checked value and converts it to and from its single
 * byte form. Both constructors end in validate(), so a message that breaks a rule is never built,
 * whether it comes from the caller or from JSON. decodeCanonicalJSON() caps the size, parses
 * leniently, reads the fields through fromJson(), then encodes the result again and compares
 * bytes. Whatever toJson() leaves out or writes differently is therefore refused on that path,
 * while plain fromJson() accepts it.
 */
#include "chat/e2ee/ChatPlaintext.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/IsoDate.h"

#include <limits>

namespace ChatE2EE {

namespace {

constexpr QLatin1StringView kVersion("version");
constexpr QLatin1StringView kClientMessageID("client_message_id");
constexpr QLatin1StringView kSentAt("sent_at");
constexpr QLatin1StringView kText("text");
constexpr QLatin1StringView kReplyTo("reply_to");
constexpr QLatin1StringView kAttachments("attachments");
constexpr QLatin1StringView kSafety("safety");

[[noreturn]] void invalidPlaintext(const char* field) {
    throw Failure::invalid(QString::fromLatin1(field));
}

// The caller must make sure that the whole range lies inside the text; hasSentAtShape() does so
// with its size check.
bool asciiDigits(QStringView text, qsizetype from, qsizetype count) {
    for (qsizetype i = from; i < from + count; ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return false;
        }
    }
    return true;
}

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction of 1 to 9 digits and a final "Z". ASCII digits
// only, unlike a Unicode-aware \d.
bool hasSentAtShape(QStringView text) {
    constexpr qsizetype kFixed = 19; // up to the seconds
    // The size test comes first, so back() is not called on an empty text and the fixed positions
    // below all exist.
    if (text.size() < kFixed + 1 || text.back() != u'Z') {
        return false;
    }
    if (!asciiDigits(text, 0, 4) || text[4] != u'-' || !asciiDigits(text, 5, 2) || text[7] != u'-' ||
        !asciiDigits(text, 8, 2) || text[10] != u'T' || !asciiDigits(text, 11, 2) || text[13] != u':' ||
        !asciiDigits(text, 14, 2) || text[16] != u':' || !asciiDigits(text, 17, 2)) {
        return false;
    }
    // For "2024-01-02T03:04:05.250Z" the size is 24, so rest is 4: the dot and three digits. A
    // bare dot before the Z gives rest 1 and fraction 0, which is refused.
    const qsizetype rest = text.size() - kFixed - 1; // between the seconds and the Z
    if (rest == 0) {
        return true;
    }
    const qsizetype fraction = rest - 1;
    return text[kFixed] == u'.' && fraction >= 1 && fraction <= 9 && asciiDigits(text, kFixed + 1, fraction);
}

} // namespace

ReplyTarget ReplyTarget::fromJson(const JsonObjectReader& object) {
    // The plain reading path has no byte comparison, so an extra member would be dropped silently
    // there if it were not refused here.
    object.rejectUnknownFields({kClientMessageID});
    return ReplyTarget{object.canonicalUuid(kClientMessageID)};
}

JsonValue ReplyTarget::toJson() const {
    std::vector<JsonMember> members;
    members.push_back({kClientMessageID, JsonValue::string(canonicalUUID(clientMessageID))});
    return JsonValue::object(std::move(members));
}

MessagePlaintext::MessagePlaintext(QUuid clientMessageID, QString sentAt, std::optional<QString> text,
                                   std::optional<ReplyTarget> replyTo, QList<AttachmentManifest> attachments,
                                   bool safety)
    : MessagePlaintext(kCurrentVersion, clientMessageID, std::move(sentAt), std::move(text),
                       std::move(replyTo), std::move(attachments), safety) {}

// Takes the version as read, so that a foreign one reaches validate() and fails there. The public
// constructor delegates here with the current version.
MessagePlaintext::MessagePlaintext(std::uint32_t version, QUuid clientMessageID, QString sentAt,
                                   std::optional<QString> text, std::optional<ReplyTarget> replyTo,
                                   QList<AttachmentManifest> attachments, bool safety)
    : m_version(version)
    , m_clientMessageID(clientMessageID)
    , m_sentAt(std::move(sentAt))
    , m_text(std::move(text))
    , m_replyTo(std::move(replyTo))
    , m_attachments(std::move(attachments))
    , m_safety(safety) {
    validate();
}

void MessagePlaintext::validate() const {
    if (m_version != kCurrentVersion || m_attachments.size() > kMaximumAttachments) {
        invalidPlaintext("message");
    }
    // The shape check only looks at digits and separators, so a month of 13 passes it; the parser
    // is there to judge the date itself. Its result is not kept, because the original text has to
    // be written back byte for byte.
    if (!hasSentAtShape(m_sentAt) || !parseInternetDateTime(m_sentAt)) {
        invalidPlaintext("message");
    }
    if (m_text) {
        // The limit counts UTF-8 bytes, not characters: 8192 times "é" is 16384 bytes and just
        // fits. A text that is present but empty is refused even when attachments exist; a message
        // without text has to leave it out.
        const qsizetype bytes = m_text->toUtf8().size();
        if (bytes < 1 || bytes > kMaximumTextBytes) {
            invalidPlaintext("text");
        }
    } else if (m_attachments.isEmpty()) {
        invalidPlaintext("empty message");
    }
}

MessagePlaintext MessagePlaintext::fromJson(const JsonObjectReader& object) {
    object.rejectUnknownFields({kVersion, kClientMessageID, kSentAt, kText, kReplyTo, kAttachments, kSafety});
    const auto version = static_cast<std::uint32_t>(
        object.unsignedInteger(kVersion, std::numeric_limits<std::uint32_t>::max()));
    const QUuid clientMessageID = object.canonicalUuid(kClientMessageID);
    QString sentAt = object.string(kSentAt);
    std::optional<QString> text = object.optionalString(kText);
    std::optional<ReplyTarget> replyTo;
    if (const auto reply = object.optionalObject(kReplyTo)) {
        replyTo = ReplyTarget::fromJson(*reply);
    }
    // The list is read as a required member, and toJson() writes it even when empty. Its count is
    // checked by validate() once all the items are read.
    const std::vector<JsonValue>& items = object.array(kAttachments);
    QList<AttachmentManifest> attachments;
    attachments.reserve(static_cast<qsizetype>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The index becomes part of the item's path, so an error in the third attachment points to
        // "[2]".
        const JsonObjectReader item(items[i], object.pathOf(kAttachments) + u'[' + QString::number(i) + u']');
        attachments.append(AttachmentManifest::fromJson(item));
    }
    // Missing and false read the same, but toJson() writes the member only when true. A message
    // with an explicit false thus fails the canonical comparison.
    const bool safety = object.optionalBoolean(kSafety).value_or(false);
    return MessagePlaintext(version, clientMessageID, std::move(sentAt), std::move(text), std::move(replyTo),
                            std::move(attachments), safety);
}

MessagePlaintext MessagePlaintext::fromJson(const JsonValue& value) {
    return fromJson(JsonObjectReader(value));
}

JsonValue MessagePlaintext::toJson() const {
    // Checked again before writing, since an object that has been moved from may no longer meet
    // the rules its constructor enforced.
    validate();
    std::vector<JsonMember> members;
    // Seven is the number of members when text, reply and safety are all present.
    members.reserve(7);
    members.push_back({kVersion, JsonValue::integer(m_version)});
    members.push_back({kClientMessageID, JsonValue::string(canonicalUUID(m_clientMessageID))});
    members.push_back({kSentAt, JsonValue::string(m_sentAt)});
    if (m_text) {
        members.push_back({kText, JsonValue::string(*m_text)});
    }
    if (m_replyTo) {
        members.push_back({kReplyTo, m_replyTo->toJson()});
    }
    std::vector<JsonValue> attachments;
    attachments.reserve(static_cast<std::size_t>(m_attachments.size()));
    for (const AttachmentManifest& manifest : m_attachments) {
        attachments.push_back(manifest.toJson());
    }
    members.push_back({kAttachments, JsonValue::array(std::move(attachments))});
    if (m_safety) {
        members.push_back({kSafety, JsonValue::boolean(true)});
    }
    return JsonValue::object(std::move(members));
}

QByteArray MessagePlaintext::canonicalJSON() const {
    return canonicalJsonBytes(toJson());
}

MessagePlaintext MessagePlaintext::decodeCanonicalJSON(QByteArrayView bytes) {
    // Checked before parsing, so oversized input costs nothing.
    if (bytes.size() > kMaximumCanonicalSize) {
        invalidPlaintext("message");
    }
    // Repeated keys and integers written as "1.0" or "1e0" must reach the byte comparison below
    // and fail there, like every other alternative form.
    MessagePlaintext plaintext = fromJson(parseStrictJson(
        bytes, JsonParseOptions{.firstOfRepeatedKeys = true, .integralNumbersAsIntegers = true}));
    // A document with "version" given twice decodes from the first one and encodes with a single
    // one, so the bytes differ and it fails here. The same goes for a blank between members or a
    // null for an absent text.
    if (plaintext.canonicalJSON() != bytes) {
        invalidPlaintext("canonical json");
    }
    return plaintext;
}

} // namespace ChatE2EE
