#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/timeline/MessagePaneController.h"
#include "live/LiveModel.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

// What the conversation pane reads and calls of the tab's chat: the open conversation's messages
// and markers, the requests with its friend, reactions and pins, and the few store operations the
// rows start. Tests and benchmarks feed the pane through a double of it.
class ChatMessagePaneSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The open conversation as it is now; its message list shares the store's (no copy).
    [[nodiscard]] virtual MessagePaneStoreState state() const = 0;
    // The requests exchanged with `peerID`, in snapshot order; none without a peer or snapshot.
    [[nodiscard]] virtual std::vector<LiveRequest> requests(const std::optional<QUuid>& peerID) const = 0;

    [[nodiscard]] virtual std::optional<QString> reaction(const QUuid& messageID) const = 0;
    [[nodiscard]] virtual bool isPinned(const QUuid& messageID) const = 0;
    virtual void setReaction(const std::optional<QString>& reaction, const QUuid& messageID) = 0;
    virtual void togglePinned(const QUuid& messageID) = 0;
    virtual void markRead(const QUuid& peerID, qint64 through) = 0;
    virtual void retrySend(const QUuid& messageID) = 0;
    // Never throws; a failure lands in the store's own error.
    virtual QCoro::Task<void> loadOlderMessages(QUuid peerID) = 0;
    // The decrypted file, or none when it cannot be had. Never throws.
    virtual QCoro::Task<std::optional<QUrl>> attachmentURL(ChatE2EE::AttachmentManifest manifest) = 0;
    // Opens a local file with the application registered for it.
    virtual void openFile(const QUrl& url) = 0;

    // Wall time and zone of day headings and bubble times.
    [[nodiscard]] virtual QDateTime now() const = 0;
    [[nodiscard]] virtual QTimeZone timeZone() const = 0;

Q_SIGNALS:
    // The selection, a message list, a read marker, an unread count or the older-page flag moved.
    void messagesChanged();
    void requestsChanged();
    // Reactions or pins moved.
    void marksChanged();
};
