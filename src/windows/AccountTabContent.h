#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class AccountScreens;
class AccountTab;
class BrowserWaitPanel;
class CallCompactBanner;
class QLabel;
class QPushButton;
class QStackedLayout;

// The content of the selected tab, built anew whenever another tab is selected: the opening view
// while the tab's session restores or its account waits to be accepted, the signed-in screens once
// the tab is ready, and the welcome screen otherwise. While the tab's browser step waits, its Cancel
// panel is shown over whichever of them is up. Without a screen factory the welcome and signed-in
// pages are a placeholder with the tab's title. While the tab has a call, its compact banner stands
// at the top of whichever page is up: in the strip the signed-in screens keep for it, else over the
// page's top.
class AccountTabContent final : public QWidget {
    Q_OBJECT
public:
    enum class Page { Opening, SignedIn, Welcome };

    // Which page a tab shows: the first that applies.
    [[nodiscard]] static Page pageFor(bool restoring, bool hasSession, bool ready);

    // Opens a tab's call window (the banner's click).
    using OpenCallWindow = std::function<void(const QUuid& tabID)>;

    // `screens` outlives the content; null shows the placeholder pages.
    explicit AccountTabContent(AccountTab& tab, QWidget* parent = nullptr, AccountScreens* screens = nullptr,
                               OpenCallWindow openCallWindow = {});

    [[nodiscard]] AccountTab* tab() const;
    [[nodiscard]] Page page() const { return m_page; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }
    [[nodiscard]] QPushButton* retryButton() const { return m_retry; }
    [[nodiscard]] QPushButton* logoutButton() const { return m_logout; }
    [[nodiscard]] BrowserWaitPanel* browserWaitPanel() const { return m_browserWait; }
    [[nodiscard]] CallCompactBanner* callBanner() const { return m_callBanner; }
    // The page the screen factory built for the current page; null on the opening page and without
    // a factory.
    [[nodiscard]] QWidget* screen() const { return m_screen; }
    // The placeholder title of the welcome and signed-in pages.
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }

private:
    QWidget* makeOpeningView();
    void showScreen(Page page);
    void refresh();

    const QPointer<AccountTab> m_tab;
    Page m_page = Page::Opening;
    QStackedLayout* m_pages = nullptr;
    QWidget* m_opening = nullptr;
    QWidget* m_placeholder = nullptr;
    AccountScreens* const m_screens;
    QPointer<QWidget> m_screen;
    Page m_screenPage = Page::Opening;
    QLabel* m_title = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_logout = nullptr;
    BrowserWaitPanel* m_browserWait = nullptr;
    CallCompactBanner* m_callBanner = nullptr;
};
