#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class AddFriendView;
class AliasEditorView;
class FriendRequestRow;
class FriendRow;
class InviteView;
class LiveSession;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
struct LivePerson;

// The screen of friends and friend requests, with the add-friend and invitation sheets.
// Everything it shows comes from the session's account data and is redrawn when they change;
// every change is a signed action of the session.
class PeopleView final : public QWidget {
    Q_OBJECT
public:
    explicit PeopleView(LiveSession& session, QWidget* parent = nullptr);

    [[nodiscard]] QString query() const;
    void setQuery(const QString& query);
    // The sheets while they are shown.
    [[nodiscard]] AddFriendView* addFriendSheet() const;
    [[nodiscard]] InviteView* inviteSheet() const;
    [[nodiscard]] AliasEditorView* aliasEditor() const;

    void openAddFriend();
    void openInvite();
    void openAliasEditor(const LivePerson& person);
    // "decide_contact"; its result and any failure are dropped: a request that stays is the answer.
    void decide(const QString& requestID, bool accept);

private:
    void showSnapshot();
    void applyQuery();

    LiveSession& m_session;
    QLineEdit* m_search = nullptr;
    QGroupBox* m_requests = nullptr;
    QVBoxLayout* m_requestRows = nullptr;
    QFrame* m_friendsCard = nullptr;
    QLabel* m_noFriends = nullptr;
    QVBoxLayout* m_friendRows = nullptr;
    QList<FriendRequestRow*> m_requestWidgets;
    QList<FriendRow*> m_friendWidgets;

    QPointer<AddFriendView> m_adding;
    QPointer<InviteView> m_inviting;
    QPointer<AliasEditorView> m_aliasEditor;
};
