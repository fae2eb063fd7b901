#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// What a prepared attachment is; the raw values are what the composer and the store exchange.
enum class ChatPendingMediaKind {
    voice,
    videoCircle,
    file,
};

[[nodiscard]] inline QString rawValue(ChatPendingMediaKind kind) {
    switch (kind) {
    case ChatPendingMediaKind::voice:
        return QStringLiteral("voice");
    case ChatPendingMediaKind::videoCircle:
        return QStringLiteral("video_circle");
    case ChatPendingMediaKind::file:
        return QStringLiteral("file");
    }
    return {};
}

// A raw value outside the three yields no kind.
[[nodiscard]] inline std::optional<ChatPendingMediaKind> pendingMediaKind(const QString& raw) {
    if (raw == QLatin1String("voice")) {
        return ChatPendingMediaKind::voice;
    }
    if (raw == QLatin1String("video_circle")) {
        return ChatPendingMediaKind::videoCircle;
    }
    if (raw == QLatin1String("file")) {
        return ChatPendingMediaKind::file;
    }
    return std::nullopt;
}

// One file attached to a message that is not sent yet. Once the message is queued the chat store
// owns the file at `url` and deletes it after a successful send and on purge.
struct ChatPendingAttachment {
    QUuid id;
    ChatPendingMediaKind kind = ChatPendingMediaKind::file;
    QUrl url;
    QString filename;
    QString mediaType;
    qint64 size = 0; // as the file system reported it when the attachment was made
    std::optional<int> durationMilliseconds;

    friend bool operator==(const ChatPendingAttachment&, const ChatPendingAttachment&) = default;
};

// A message carries at most four attachments: every operation that would start another one refuses
// with this text once four are pending.
inline constexpr int kMaximumPendingAttachments = 4;
inline const QString kPendingAttachmentsLimitText =
    QStringLiteral("К сообщению можно прикрепить не больше четырёх файлов.");
