#pragma once

#include <QPointer>
#include <QSize>
#include <QUuid>
#include <QWidget>

class AccountTab;
class AccountTabs;
class CallService;
class CallWindowView;
class Clock;
class QLabel;

// The call window of one tab, always dark whatever the appearance, titled with the tab's title. It
// shows the tab's call (CallWindowView); for the id of a tab that does not exist (any more) it is
// empty. Closing it by hand, Ctrl+W or Escape only hides it: the call goes on, and the banner or an
// open-call request brings it back.
class CallWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize{900, 620};
    static constexpr QSize kMinimumSize{620, 480};

    CallWindow(const QUuid& tabID, AccountTabs& accounts, QWidget* parent = nullptr);
    // A window over a call service of no tab, with a fixed title (the screen walk and the benchmarks).
    // `calls` and `clock` outlive the window.
    CallWindow(CallService& calls, Clock& clock, const QString& title, QWidget* parent = nullptr);

    [[nodiscard]] const QUuid& tabID() const { return m_tabID; }
    [[nodiscard]] AccountTab* tab() const;
    [[nodiscard]] CallWindowView* view() const { return m_view; }
    // The peer's name and the status line of the stage.
    [[nodiscard]] QLabel* nameLabel() const;
    [[nodiscard]] QLabel* statusLabel() const;

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build(CallService* calls, Clock& clock);
    void refreshTitle();

    const QUuid m_tabID;
    QPointer<AccountTab> m_tab;
    CallWindowView* m_view = nullptr;
    QString m_fixedTitle;
};
