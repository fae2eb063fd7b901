#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// What a sealed chat message holds. It has exactly one byte form (canonicalJSON()); a receiver
// decodes, re-encodes and refuses anything that is not that form byte for byte, so nothing can ride
// along in whitespace, key order, repeated keys or alternative escapes.
namespace ChatE2EE {

class JsonObjectReader;
class JsonValue;

struct ReplyTarget {
    QUuid clientMessageID;

    [[nodiscard]] static ReplyTarget fromJson(const JsonObjectReader& object);
    [[nodiscard]] JsonValue toJson() const;
    friend bool operator==(const ReplyTarget&, const ReplyTarget&) = default;
};

class MessagePlaintext final {
public:
    static constexpr std::uint32_t kCurrentVersion = 1;
    static constexpr qsizetype kMaximumAttachments = 4;
    static constexpr qsizetype kMaximumTextBytes = 16384;
    static constexpr qsizetype kMaximumCanonicalSize = 131072;

    // `sentAt` is ISO 8601 UTC text ("…T…Z", fraction of 1 to 9 digits optional), kept as given.
    // Throws Failure::invalid with "message", "text" or "empty message" for the first rule broken.
    MessagePlaintext(QUuid clientMessageID, QString sentAt, std::optional<QString> text,
                     std::optional<ReplyTarget> replyTo, QList<AttachmentManifest> attachments,
                     bool safety = false);

    [[nodiscard]] std::uint32_t version() const { return m_version; }
    [[nodiscard]] const QUuid& clientMessageID() const { return m_clientMessageID; }
    [[nodiscard]] const QString& sentAt() const { return m_sentAt; }
    [[nodiscard]] const std::optional<QString>& text() const { return m_text; }
    [[nodiscard]] const std::optional<ReplyTarget>& replyTo() const { return m_replyTo; }
    [[nodiscard]] const QList<AttachmentManifest>& attachments() const { return m_attachments; }
    // A one-time message, consumed once by the chat store.
    [[nodiscard]] bool safety() const { return m_safety; }

    // The bytes an envelope seals.
    [[nodiscard]] QByteArray canonicalJSON() const;
    // Input above 131,072 bytes is refused unparsed ("message"); reader failures pass unchanged;
    // bytes that are not the canonical form of what they decode to fail with "canonical json".
    [[nodiscard]] static MessagePlaintext decodeCanonicalJSON(QByteArrayView bytes);

    // Plain (not canonical-checked) reading and writing, for storing one-time messages.
    [[nodiscard]] static MessagePlaintext fromJson(const JsonObjectReader& object);
    [[nodiscard]] static MessagePlaintext fromJson(const JsonValue& value);
    [[nodiscard]] JsonValue toJson() const;

    friend bool operator==(const MessagePlaintext&, const MessagePlaintext&) = default;

private:
    MessagePlaintext(std::uint32_t version, QUuid clientMessageID, QString sentAt,
                     std::optional<QString> text, std::optional<ReplyTarget> replyTo,
                     QList<AttachmentManifest> attachments, bool safety);
    void validate() const;

    std::uint32_t m_version;
    QUuid m_clientMessageID;
    QString m_sentAt;
    std::optional<QString> m_text;
    std::optional<ReplyTarget> m_replyTo;
    QList<AttachmentManifest> m_attachments;
    bool m_safety;
};

} // namespace ChatE2EE
