/*
 * Lets a message pane work against the ChatMessagePaneSource interface while the data and the
 * actions belong to a ChatStore. The one thing the class stores is a guarded pointer to that
 * store.
 */
#pragma once

#include "chat/pane/ChatMessagePaneSource.h"

#include <QPointer>

class ChatStore;

// The pane's source over the tab's chat store; the requests come from the store's session snapshot.
class ChatStoreMessagePaneSource final : public ChatMessagePaneSource {
    Q_OBJECT
public:
    explicit ChatStoreMessagePaneSource(ChatStore* store, QObject* parent = nullptr);

    [[nodiscard]] MessagePaneStoreState state() const override;
    [[nodiscard]] std::vector<LiveRequest> requests(const std::optional<QUuid>& peerID) const override;
    [[nodiscard]] std::optional<QString> reaction(const QUuid& messageID) const override;
    [[nodiscard]] bool isPinned(const QUuid& messageID) const override;
    void setReaction(const std::optional<QString>& reaction, const QUuid& messageID) override;
    void togglePinned(const QUuid& messageID) override;
    void markRead(const QUuid& peerID, qint64 through) override;
    void retrySend(const QUuid& messageID) override;
    QCoro::Task<void> loadOlderMessages(QUuid peerID) override;
    QCoro::Task<std::optional<QUrl>> attachmentURL(ChatE2EE::AttachmentManifest manifest) override;
    void openFile(const QUrl& url) override;
    [[nodiscard]] QDateTime now() const override;
    [[nodiscard]] QTimeZone timeZone() const override;

private:
    // Not an owning pointer: QPointer turns null by itself when the store is destroyed, so this
    // object may outlive the store and each use of the pointer has to allow for null.
    QPointer<ChatStore> m_store;
};
