#pragma once

#include "chat/media/ChatPendingAttachment.h"
#include "chat/store/ChatDisplayedMessage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

class ChatStore;

// What the composer needs of the tab's chat store.
class ChatComposerStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] virtual std::optional<QUuid> selectedPeerID() const = 0;
    [[nodiscard]] virtual std::optional<QString> error() const = 0;
    // The loaded messages of the open conversation.
    [[nodiscard]] virtual QList<ChatDisplayedMessage> selectedMessages() const = 0;
    // True when the message was queued for the open conversation; false changes nothing.
    virtual bool enqueueSend(const QString& text, const std::optional<QUuid>& replyTo,
                             const QList<ChatPendingAttachment>& attachments, bool safety) = 0;
    // Opens a file with the desktop's application for it (launchers only shown).
    virtual void openFile(const QUrl& file) = 0;

Q_SIGNALS:
    void selectedPeerIDChanged();
    void errorChanged();
    void messagesChanged();
};

// The tab's ChatStore.
class TabChatComposerStore final : public ChatComposerStore {
    Q_OBJECT
public:
    explicit TabChatComposerStore(ChatStore* store, QObject* parent = nullptr);

    [[nodiscard]] std::optional<QUuid> selectedPeerID() const override;
    [[nodiscard]] std::optional<QString> error() const override;
    [[nodiscard]] QList<ChatDisplayedMessage> selectedMessages() const override;
    bool enqueueSend(const QString& text, const std::optional<QUuid>& replyTo,
                     const QList<ChatPendingAttachment>& attachments, bool safety) override;
    void openFile(const QUrl& file) override;

private:
    QPointer<ChatStore> m_store;
};
