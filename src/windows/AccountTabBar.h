#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class AccountTab;
class AccountTabButton;
class AccountTabs;
class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVariantAnimation;
class UpdateController;

// The bar above the selected tab: a scrolling strip of tab buttons in catalogue order, the add
// button and, while an update waits, the update button. Selecting and adding go straight to the
// tabs controller; closing is the window's business (it may ask first), so it is only reported.
class AccountTabBar final : public QWidget {
    Q_OBJECT
public:
    AccountTabBar(AccountTabs& accounts, UpdateController& updater, QWidget* parent = nullptr);

    [[nodiscard]] AccountTabButton* button(const QUuid& tabID) const { return m_buttons.value(tabID); }
    [[nodiscard]] QList<AccountTabButton*> buttons() const;
    [[nodiscard]] QToolButton* addButton() const { return m_add; }
    [[nodiscard]] QPushButton* updateButton() const { return m_update; }
    [[nodiscard]] QScrollArea* strip() const { return m_strip; }

signals:
    void closeRequested(AccountTab* tab);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void refresh(AccountTab* tab);
    void refreshAll();
    void refreshAdd();
    void refreshUpdate();
    void applyColours();
    // Brings the selected tab's button to the middle of the strip.
    void centreSelected(bool animated);

    AccountTabs& m_accounts;
    UpdateController& m_updater;
    QScrollArea* m_strip = nullptr;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    QToolButton* m_add = nullptr;
    QPushButton* m_update = nullptr;
    QVariantAnimation* m_scroll = nullptr;
    QHash<QUuid, AccountTabButton*> m_buttons;
    QHash<QUuid, QPointer<AccountTab>> m_tabs;
};
