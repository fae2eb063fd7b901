#pragma once

#include "chat/workspace/ChatRequestDecision.h"

#include <QDialog>
#include <QPointer>

class ChatWorkspaceState;
class QLabel;
class QPushButton;

// The confirmation of a request decision taken in the chat, bound to the workspace's waiting
// decision: a decision set opens it (with open()), a decision cleared closes it, and closing it by
// any means clears the decision. Its one action button closes it first, then announces the decision
// it was built from.
class ChatDecisionDialog final : public QDialog {
    Q_OBJECT
public:
    explicit ChatDecisionDialog(ChatWorkspaceState& state, QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* confirmButton() const { return m_confirm; }
    [[nodiscard]] QPushButton* dismissButton() const { return m_dismiss; }

Q_SIGNALS:
    void confirmed(const ChatRequestDecision& decision);

private:
    void decisionChanged();
    void confirm();
    void applyConfirmColour();

    QPointer<ChatWorkspaceState> m_state;
    std::optional<ChatRequestDecision> m_shown;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_dismiss = nullptr;
};
