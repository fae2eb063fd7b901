#pragma once

#include "screens/logic/SidebarItem.h"

#include <QPointer>
#include <QWidget>

class AccountTab;
class AutomaticChatPairingOverlay;
class NotificationController;
class QLabel;
class SidebarView;

// The whole content of a signed-in account tab: the sidebar of sections and the screen of the
// selected one, under the strip a call's pill takes while the tab has a call. The selection is the
// tab's interface state, so it survives switching tabs and can be set from outside. The view also
// owns the tab-wide behaviour of its chat lock: entering the chats locks and then unlocks the gate,
// leaving them locks it, and the application becoming active again re-opens the chats on screen and
// refreshes the account data.
class DesktopRootView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{940, 560};

    // `notifications` (the application's, for the profile) may be null in a view without one.
    DesktopRootView(AccountTab& tab, NotificationController* notifications, QWidget* parent = nullptr);
    ~DesktopRootView() override;

    // The item the stored section names; the requests for a text that names none.
    [[nodiscard]] SidebarItem selection() const;
    // Stores the item's title as the section; none stores the requests.
    void setSelection(std::optional<SidebarItem> item);

    // A click on a local notification: "people" opens the friends, any other route the requests.
    void navigate(const QString& route);
    // The application became active again (not its first activation): re-opens the chats on screen
    // and refreshes the account data.
    void applicationBecameActive();

    [[nodiscard]] SidebarView* sidebar() const { return m_sidebar; }
    // The screen of the selected section.
    [[nodiscard]] QWidget* detail() const { return m_screen; }
    // The session's failure text over the detail column, while there is one.
    [[nodiscard]] QWidget* errorCapsule() const { return m_errorCapsule; }
    [[nodiscard]] QLabel* errorCapsuleLabel() const { return m_errorText; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveScreenState();
    void restoreScreenState();
    void sectionChanged();
    void showSection(SidebarItem item);
    QWidget* makeScreen(SidebarItem item);
    void startUnlock();
    void refreshError();
    void placeErrorCapsule();
    // The automatic pairing of a new machine runs while this view is on screen; it attaches here.
    void startAutomaticChatPairing();
    void stopAutomaticChatPairing();

    const QPointer<AccountTab> m_tab;
    const QPointer<NotificationController> m_notifications;
    SidebarView* m_sidebar = nullptr;
    QWidget* m_detailHost = nullptr;
    QPointer<QWidget> m_screen;
    SidebarItem m_shown = SidebarItem::Requests;
    QWidget* m_errorCapsule = nullptr;
    QLabel* m_errorText = nullptr;
    // Made when the view is first shown; it keeps its relay and confirmations while the view lives.
    QPointer<AutomaticChatPairingOverlay> m_pairingOverlay;
};
