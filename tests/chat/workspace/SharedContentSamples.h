/*
 * Builds small, predictable manifests and messages whose ids follow from a number, so that a test
 * can name an expected item by that number.
 */
#pragma once

#include "chat/workspace/ChatSharedContent.h"

#include <cstdint>
#include <optional>

// Messages and attachments numbered by `n`, for the materials' lists and their views.
namespace shared_content_samples {

inline ChatE2EE::AttachmentManifest manifest(int n, ChatE2EE::AttachmentKind kind,
                                             std::optional<QString> type = std::nullopt,
                                             std::optional<QString> name = std::nullopt) {
    // A plain file carries no duration; the other kinds get a fixed 1000.
    const std::optional<std::uint64_t> duration =
        kind == ChatE2EE::AttachmentKind::File ? std::nullopt : std::optional<std::uint64_t>(1000);
    return ChatE2EE::AttachmentManifest(
        QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 3), kind, ChatCrypto::SecretBytes(QByteArray(32, '\x01')),
        QByteArray(32, '\x02'), 3, 3, 1, std::move(name), std::move(type), duration);
}

inline ChatDisplayedMessage message(int n, std::optional<QString> text,
                                    QList<ChatE2EE::AttachmentManifest> attachments = {}) {
    ChatDisplayedMessage m;
    // The last byte is 9 here and 3 in a manifest's id, so message 5 and attachment 5 still have
    // different ids.
    m.id = QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 9);
    m.text = std::move(text);
    m.sentAt = QStringLiteral("2026-12-01T10:00:00Z");
    m.attachments = std::move(attachments);
    return m;
}

} // namespace shared_content_samples
