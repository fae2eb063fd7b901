#pragma once

#include "live/LiveModel.h"

#include <QWidget>

class ChatWrappedLabel;
class ElidedLabel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class StatusPill;

// An approval request in the conversation: who asked whom, its status, title and body, folded or
// whole, and while pending the decisions open to the user. It takes no decision itself: a choice is
// handed on through decided().
class ChatRequestCard final : public QWidget {
    Q_OBJECT
public:
    explicit ChatRequestCard(QWidget* parent = nullptr);

    void setRequest(const LiveRequest& request);
    [[nodiscard]] const LiveRequest& request() const { return m_request; }

    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

Q_SIGNALS:
    void decided(ApprovalStatus status);
    void expandedChanged(bool expanded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();

    LiveRequest m_request;
    bool m_expanded = false;
    bool m_hasRequest = false;
    QHBoxLayout* m_row = nullptr;
    QWidget* m_card = nullptr;
    QVBoxLayout* m_column = nullptr;
    QLabel* m_label = nullptr;
    StatusPill* m_pill = nullptr;
    QWidget* m_titleRow = nullptr;
    ElidedLabel* m_foldedTitle = nullptr;
    ChatWrappedLabel* m_wholeTitle = nullptr;
    QLabel* m_chevron = nullptr;
    ElidedLabel* m_foldedBody = nullptr;
    ChatWrappedLabel* m_wholeBody = nullptr;
    QWidget* m_buttons = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
};
