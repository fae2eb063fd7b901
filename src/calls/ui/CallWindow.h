#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

class AccountTab;
class AccountTabs;
class QLabel;

// The call window of one tab, always dark whatever the appearance. Until the call screens are
// wired in it shows who the call is with and its phase; for the id of a tab that does not exist
// (any more) it is empty.
class CallWindow final : public QWidget {
    Q_OBJECT
public:
    // The phase as the window words it; empty for a phase that shows no text.
    [[nodiscard]] static QString statusText(const AccountTab& tab);

    CallWindow(const QUuid& tabID, AccountTabs& accounts, QWidget* parent = nullptr);

    [[nodiscard]] const QUuid& tabID() const { return m_tabID; }
    [[nodiscard]] AccountTab* tab() const;
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QLabel* statusLabel() const { return m_status; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    const QUuid m_tabID;
    QPointer<AccountTab> m_tab;
    QLabel* m_name = nullptr;
    QLabel* m_status = nullptr;
};
