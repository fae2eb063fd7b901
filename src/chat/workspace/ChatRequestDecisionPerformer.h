#pragma once

#include "chat/workspace/ChatRequestDecision.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <memory>

class ChatWorkspaceState;
class LiveSession;

// What a chat decision needs of the account session: one signed action and the test that tells a
// cancelled confirmation from a failure.
class ChatRequestActions {
public:
    virtual ~ChatRequestActions() = default;
    // Throws whatever the action fails with; the result is of no interest to the chat.
    virtual QCoro::Task<void> action(QString kind, QJsonObject data) = 0;
    [[nodiscard]] virtual bool isCancellation(const std::exception_ptr& error) const = 0;
};

// The session's own signed actions.
class LiveChatRequestActions final : public ChatRequestActions {
public:
    explicit LiveChatRequestActions(LiveSession* session);
    QCoro::Task<void> action(QString kind, QJsonObject data) override;
    [[nodiscard]] bool isCancellation(const std::exception_ptr& error) const override;

private:
    QPointer<LiveSession> m_session;
};

// Performs a confirmed decision: clears the earlier failure, sends the action, and on success clears
// the waiting decision if it is still this one; a failure other than a cancel lands in
// requestActionError. Never throws. A running decision keeps the actions alive and outlives the
// performer; it holds the state weakly.
class ChatRequestDecisionPerformer final {
public:
    ChatRequestDecisionPerformer(std::shared_ptr<ChatRequestActions> actions, ChatWorkspaceState* state);

    QCoro::Task<void> perform(ChatRequestDecision decision);

private:
    const std::shared_ptr<ChatRequestActions> m_actions;
    QPointer<ChatWorkspaceState> m_state;
};
