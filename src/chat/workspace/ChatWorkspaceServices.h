#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

class ChatPrivacyGate;
class ChatStore;
class ChatTabState;
class LiveSession;

// What the workspace's activation and refresh loops need of the tab's services. None of the
// asynchronous calls fails visibly: each service keeps its own error.
class ChatWorkspaceServices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] virtual std::optional<QUuid> lastPeerID() const = 0;
    [[nodiscard]] virtual bool isUnlocked() const = 0;
    [[nodiscard]] virtual bool hasPeer(const QUuid& peerID) const = 0;
    [[nodiscard]] virtual std::optional<QUuid> selectedPeerID() const = 0;
    [[nodiscard]] virtual std::optional<QString> storeError() const = 0;
    [[nodiscard]] virtual std::optional<QString> gateError() const = 0;

    // The conversation to reopen when the workspace is shown again (none when nothing is open).
    virtual void rememberOpenConversation(std::optional<QUuid> peerID) = 0;

    virtual QCoro::Task<void> activate() = 0;
    virtual QCoro::Task<void> select(QUuid peerID) = 0;
    virtual QCoro::Task<void> refreshChat() = 0;
    virtual QCoro::Task<void> refreshAccount() = 0;

Q_SIGNALS:
    void selectionChanged();
    // The store's or the gate's error, or the list of conversations, moved.
    void errorsChanged();
};

// The tab's chat store, session, chat gate and chat state.
class TabChatWorkspaceServices final : public ChatWorkspaceServices {
    Q_OBJECT
public:
    TabChatWorkspaceServices(ChatStore* store, LiveSession* session, ChatPrivacyGate* gate,
                             ChatTabState* tabChat, QObject* parent = nullptr);

    [[nodiscard]] std::optional<QUuid> lastPeerID() const override;
    [[nodiscard]] bool isUnlocked() const override;
    [[nodiscard]] bool hasPeer(const QUuid& peerID) const override;
    [[nodiscard]] std::optional<QUuid> selectedPeerID() const override;
    [[nodiscard]] std::optional<QString> storeError() const override;
    [[nodiscard]] std::optional<QString> gateError() const override;

    void rememberOpenConversation(std::optional<QUuid> peerID) override;

    QCoro::Task<void> activate() override;
    QCoro::Task<void> select(QUuid peerID) override;
    QCoro::Task<void> refreshChat() override;
    QCoro::Task<void> refreshAccount() override;

private:
    QPointer<ChatStore> m_store;
    QPointer<LiveSession> m_session;
    QPointer<ChatPrivacyGate> m_gate;
    QPointer<ChatTabState> m_tabChat;
};
