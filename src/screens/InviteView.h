#pragma once

#include "screens/SheetDialog.h"
#include "screens/logic/PeopleActions.h"

class LiveSession;
class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

// The sheet that creates an invitation link valid for a chosen number of hours. It stays open
// after a creation and shows the link of the latest success; the link can be copied or opened in
// the browser.
class InviteView final : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;

    explicit InviteView(LiveSession& session, QWidget* parent = nullptr);

    [[nodiscard]] int hours() const { return m_hours; }
    void setHours(int hours);
    [[nodiscard]] const std::optional<QUrl>& invite() const { return m_state.invite; }

    // Runs one "create_invite" for the hours shown.
    void create();
    void copyLink();
    void openLink();

private:
    void finishCreate(const ActionOutcome& outcome);
    void render();

    LiveSession& m_session;
    int m_hours;
    PeopleInviteState m_state;

    QLabel* m_hoursLabel = nullptr;
    QToolButton* m_decrement = nullptr;
    QToolButton* m_increment = nullptr;
    QFrame* m_linkBox = nullptr;
    QLabel* m_link = nullptr;
    QPushButton* m_share = nullptr;
    QAction* m_copyAction = nullptr;
    QAction* m_openAction = nullptr;
};
