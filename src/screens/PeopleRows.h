#pragma once

#include "live/LiveModel.h"

#include <QWidget>

class QPushButton;
class QToolButton;

// One pending friend request: the sender's avatar and nickname, "Принять" and "Отклонить".
// Neither button is ever disabled: a decision refused by a busy session just shows nothing.
class FriendRequestRow final : public QWidget {
    Q_OBJECT
public:
    FriendRequestRow(const LiveFriendRequest& request, QWidget* parent = nullptr);

    [[nodiscard]] const QString& requestID() const { return m_requestID; }
    [[nodiscard]] QPushButton* acceptButton() const { return m_accept; }
    [[nodiscard]] QPushButton* declineButton() const { return m_decline; }

Q_SIGNALS:
    void decided(bool accept);

private:
    const QString m_requestID;
    QPushButton* m_accept = nullptr;
    QPushButton* m_decline = nullptr;
};

// One friend: avatar, display name, the account's nickname when an alias hides it, the short id,
// and the button that opens the alias editor.
class FriendRow final : public QWidget {
    Q_OBJECT
public:
    FriendRow(LivePerson person, QWidget* parent = nullptr);

    [[nodiscard]] const LivePerson& person() const { return m_person; }
    [[nodiscard]] QToolButton* aliasButton() const { return m_aliasButton; }

Q_SIGNALS:
    void editAlias();

private:
    const LivePerson m_person;
    QToolButton* m_aliasButton = nullptr;
};
