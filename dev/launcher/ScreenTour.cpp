/*
 * Drives the live application by clicking its buttons, switching sections and ringing calls, and
 * hands the widgets that result to a visitor. Control starts in run(), which goes from the
 * signed-out screens through sign-in to the signed-in walks; the order matters, since each walk
 * builds on the state left by the one before. Stops pass through stop(), which builds the name
 * from the current size and the call option and lists a widget that did not show. Waits run the
 * event loop until a condition holds or a deadline passes, so an absent screen costs time and an
 * entry in the list of missing steps.
 */
#include "dev/launcher/ScreenTour.h"

#include "calls/CallService.h"
#include "dev/launcher/ConfirmationLauncher.h"
#include "dev/launcher/ConfirmationPage.h"
#include "dev/launcher/DevelopmentEnvironment.h"
#include "dev/launcher/DevelopmentMenu.h"
#include "dev/launcher/ServiceDirectory.h"
#include "chat/pairing/AutomaticChatPairingModifier.h"
#include "chat/pairing/ui/ChatPairingApprovalView.h"
#include "chat/pairing/ui/ChatPairingComparisonSheet.h"
#include "chat/pairing/ui/ChatPairingRequiredView.h"
#include "chat/store/ChatStore.h"
#include "chat/ui/ChatConversationHeaderView.h"
#include "chat/ui/ChatHeaderTitleButton.h"
#include "chat/ui/ChatSharedContentView.h"
#include "chat/ui/ChatWorkspaceView.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "live/LiveSession.h"
#include "platform/UserDefaults.h"
#include "screens/logic/SidebarItem.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabUIState.h"
#include "shell/AccountTabs.h"
#include "ui/AppearanceController.h"
#include "windows/MainWindow.h"
#include "windows/SettingsWindow.h"
#include "windows/VelarinApplication.h"

#include <array>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>

namespace devlauncher {

namespace {

using namespace Qt::StringLiterals;

// The most one waitFor() takes, in milliseconds. A step whose widget never shows costs this long
// before the walk goes on.
constexpr int kWaitMs = 8000;
constexpr int kRingSeconds = 3600;

// The fixed part of a section's stop name, "chats" in "section-chats" for instance, so that names
// do not depend on the text on screen.
const char* slug(SidebarItem item) {
    switch (item) {
    case SidebarItem::Requests:
        return "requests";
    case SidebarItem::Chats:
        return "chats";
    case SidebarItem::People:
        return "people";
    case SidebarItem::Security:
        return "security";
    case SidebarItem::Graph:
        return "graph";
    case SidebarItem::Profile:
        return "profile";
    }
    // Reached only for a value outside the cases above; two such sections would share one stop
    // name.
    return "section";
}

// A visible widget of that name, a window of its own or inside one.
QWidget* shown(const QString& name) {
    // Each window is compared itself first, because findChildren() returns descendants only.
    // Hidden matches are passed over, as a widget may exist long before it is shown, and the first
    // visible one wins when several share a name.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == name && window->isVisible()) {
            return window;
        }
        for (QWidget* child : window->findChildren<QWidget*>(name)) {
            if (child->isVisible()) {
                return child;
            }
        }
    }
    return nullptr;
}

} // namespace

ScreenTour::ScreenTour(DevelopmentEnvironment& environment, VelarinApplication& application, Options options)
    : m_environment(environment)
    , m_application(application)
    , m_options(std::move(options)) {
    // At least one size is needed: the loops over sizes would otherwise visit nothing, and first()
    // is called on this list, which must not be empty.
    if (m_options.windowSizes.isEmpty()) {
        m_options.windowSizes = {MainWindow::kDefaultSize};
    }
}

void ScreenTour::settle(int ms) {
    // The caller's function replaces the wait below entirely, so it alone decides how long `ms`
    // really lasts.
    if (m_options.settle) {
        m_options.settle(ms);
        return;
    }
    // Lasts the full time even when no events are left, because timers and loads may still deliver
    // some. The 20 is the limit in milliseconds for one pass.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The condition is tried before the deadline, so one that already holds returns at once without
// running any events, and one that comes true in the last pass still counts. It runs many times
// and must bear being repeated.
bool ScreenTour::waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(kWaitMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

ConfirmationPage* ScreenTour::waitForPage() {
    ConfirmationPage* page = nullptr;
    waitFor([&] {
        const auto pages = m_environment.confirmations().openPages();
        page = pages.isEmpty() ? nullptr : pages.back();
        return page != nullptr;
    });
    // The result of waitFor() is not needed: `page` is still null if the time ran out.
    return page;
}

QWidget* ScreenTour::waitShown(const QString& name) {
    QWidget* found = nullptr;
    // The assignment inside the condition keeps the widget from the latest look, so a timeout
    // leaves null here.
    waitFor([&] { return (found = shown(name)) != nullptr; });
    return found;
}

// Later stops report m_appearance, so a change of appearance has to go through here to keep their
// label true. The setting is stored before apply() is called, and the settle lets the windows
// repaint.
void ScreenTour::applyAppearance(const QString& appearance) {
    m_appearance = appearance;
    m_environment.defaults().setString(AppearanceController::defaultsKey(), appearance);
    m_application.appearance().apply();
    settle();
}

// A null widget is listed as missing and still passed to the visitor, which therefore has to
// accept one. With a call, null also gets past the early return, since only a widget in another
// window is skipped.
void ScreenTour::stop(const Visitor& visit, QWidget* widget, const QString& name) {
    // Sheets and other windows show no banner: the walk with a call passes them by, in the same time.
    if (m_options.callActive && widget && widget->window() != &m_application.mainWindow()) {
        settle();
        return;
    }
    QString full = name;
    // Only sizes after the first are named. With the sizes 1200x800 and 900x600, "section-chats"
    // stays as it is at the first and becomes "section-chats-900x600" at the second, or
    // "section-chats-900x600-call" with a call.
    if (m_size != m_options.windowSizes.first()) {
        full += u"-%1x%2"_s.arg(m_size.width()).arg(m_size.height());
    }
    if (m_options.callActive) {
        full += u"-call"_s;
    }
    if (!widget) {
        m_missing.append(full);
    }
    settle();
    visit(Stop{widget, full, m_appearance, m_size});
    if (widget && m_options.switchLive) {
        revisitSwitched(visit, widget, full);
    }
}

// The same stop after the live window switched to the other appearance and before it switches back.
void ScreenTour::revisitSwitched(const Visitor& visit, QWidget* widget, const QString& name) {
    const QString shown = m_appearance;
    // Switching runs the event loop, and the widget may be deleted meanwhile. The guard is null
    // then, and the second visit is left out.
    const QPointer<QWidget> guard(widget);
    applyAppearance(shown == u"dark"_s ? u"light"_s : u"dark"_s);
    if (guard) {
        // Visits directly instead of through stop(): the name already carries its size and call
        // suffixes, and stop() would switch the appearance again without end.
        visit(Stop{guard, name + u"-switched"_s, m_appearance, m_size});
    }
    // Done even when the widget is gone, because the caller's loop goes on under the appearance it
    // set.
    applyAppearance(shown);
}

// A dialog is rejected, which ends it as cancelled, so no sheet is accepted by being closed. Null
// is allowed and leaves only the short wait.
void ScreenTour::closeWindow(QWidget* window) {
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->reject();
    } else if (window) {
        window->close();
    }
    settle(100);
}

// Clicks `button` on screen, visits the window named `window` that it opens, and closes it.
void ScreenTour::sheet(const Visitor& visit, const QString& button, const QString& window,
                       const QString& name) {
    // The cast passes null through, so a button that never showed and a widget that is no button
    // end in the same branch.
    auto* control = qobject_cast<QAbstractButton*>(waitShown(button));
    if (!control) {
        m_missing.append(u"button "_s + button);
        return;
    }
    // The window has to open without blocking: a dialog with its own nested loop would hold this
    // click, and the lines after it would not run until it closed.
    control->click();
    QWidget* opened = waitShown(window);
    // The name may belong to a widget inside the sheet, so its window is what is visited and
    // closed. If nothing opened, stop() gets null and lists the step under `name`.
    stop(visit, opened ? opened->window() : nullptr, name);
    closeWindow(opened ? opened->window() : nullptr);
}

QStringList ScreenTour::run(const Visitor& visit) {
    // The helpers add to this member as they go; clearing it keeps an earlier run's entries out of
    // the result.
    m_missing.clear();
    MainWindow& main = m_application.mainWindow();

    // Before signing in: the welcome screen and the registration sheet. A tab has calls only while
    // signed in.
    for (const QString& appearance : m_options.callActive ? QStringList() : m_options.appearances) {
        applyAppearance(appearance);
        for (const QSize size : m_options.windowSizes) {
            m_size = size;
            main.resize(size);
            // The named widget only proves that the welcome screen is up; the visitor gets the
            // whole main window.
            stop(visit, waitShown(u"welcomeView"_s) ? &main : nullptr, u"welcome"_s);
            sheet(visit, u"welcomeSecondButton"_s, u"registrationSheet"_s, u"registration"_s);
        }
    }
    // With a call the loop above makes no pass, and m_size would still be QSize's invalid default,
    // which stop() would add to every name as a suffix.
    m_size = m_options.windowSizes.first();
    main.resize(m_size);

    // Sign in as the administrator, so every section (the trust graph included) is there.
    AccountTab* tab = m_application.accounts().selected();
    // The picker on the confirmation page is searched by account id, while the walk knows its
    // administrator by nickname, so the id is looked up in the directory first.
    QString adminID;
    for (const auto& person : m_environment.directory().accounts()) {
        if (person.nickname == QLatin1String("Анна")) {
            adminID = person.id;
        }
    }
    auto* signIn = qobject_cast<QAbstractButton*>(waitShown(u"welcomePrimaryButton"_s));
    if (!tab || !signIn) {
        m_missing.append(u"sign-in"_s);
        return m_missing;
    }
    signIn->click();
    ConfirmationPage* page = waitForPage();
    // A page that never opened still goes through these stops as null, so it is listed under its
    // own name once for each appearance before the walk gives up below.
    for (const QString& appearance : m_options.appearances) {
        applyAppearance(appearance);
        stop(visit, page, u"confirmation-sign-in"_s);
    }
    if (!page || !page->accountPicker()) {
        m_missing.append(u"sign-in page"_s);
        return m_missing;
    }
    page->accountPicker()->setCurrentIndex(page->accountPicker()->findData(adminID));
    page->findChild<QAbstractButton*>(u"confirmationConfirm"_s)->click();
    // The account is accepted some time after the click, and the signed-in walks need it, so
    // nothing goes on until it is there.
    if (!waitFor([&] { return tab->acceptedAccountID().has_value(); })) {
        m_missing.append(u"sign-in"_s);
        return m_missing;
    }
    settle(1000);
    if (m_options.callActive) {
        // With a call only the signed-in screens are walked; the call and failed-tab walks below
        // are left out.
        walkWithCall(visit, *tab);
        return m_missing;
    }

    inEveryLook([&] { walkSignedIn(visit); });
    walkCallWindows(visit);
    walkCallWindowsOverPictures(visit);
    // Goes through the appearances and sizes itself, so it is not wrapped in inEveryLook().
    walkCallBanner(visit);
    walkFailedTab(visit);
    return m_missing;
}

// Two appearances and two sizes make four calls of `step`, with the appearance switched only in
// the outer loop. Afterwards the size is back to the first, but the last appearance stays applied.
void ScreenTour::inEveryLook(const std::function<void()>& step) {
    MainWindow& main = m_application.mainWindow();
    for (const QString& appearance : m_options.appearances) {
        applyAppearance(appearance);
        for (const QSize size : m_options.windowSizes) {
            m_size = size;
            main.resize(size);
            step();
        }
    }
    m_size = m_options.windowSizes.first();
    main.resize(m_size);
}

void ScreenTour::walkCallBanner(const Visitor& visit) {
    AccountTab* tab = m_application.accounts().selected();
    if (!tab) {
        m_missing.append(u"call-banner"_s);
        return;
    }
    if (!ring(*tab)) {
        m_missing.append(u"call-banner"_s);
        return;
    }
    MainWindow& main = m_application.mainWindow();
    // One call rings through all the looks, so it is ended only after the loop.
    inEveryLook([&] {
        main.raise();
        main.activateWindow();
        stop(visit, waitShown(u"callCompactBanner"_s) ? &main : nullptr, u"call-banner"_s);
    });
    hangUp(*tab);
}

void ScreenTour::walkWithCall(const Visitor& visit, AccountTab& tab) {
    if (!ring(tab, u"Борис Александрович Константинопольский-Преображенский"_s)) {
        m_missing.append(u"call"_s);
        return;
    }
    // Every stop in here expects the call to be ringing already, which is why a failed ring()
    // returns before it.
    inEveryLook([&] { walkSignedIn(visit); });
    hangUp(tab);
}

bool ScreenTour::ring(AccountTab& tab, const QString& peerName) {
    IncomingCallInvite invite;
    // A new random id for each call, so the wait at the end cannot be satisfied by an earlier call
    // that is still in the state.
    invite.callID = QUuid::createUuid();
    invite.peerID = QUuid::createUuid();
    invite.peerName = peerName;
    invite.keyEnvelope.recipientDeviceID = QUuid::createUuid();
    // Rings through a whole walk on the wall clock.
    invite.expiresAt = m_application.accounts().clock().wallNow().addSecs(kRingSeconds);
    auto ringing = tab.calls().receiveInvitation(invite);
    // What was returned is not examined; whether the call rang is read from the tab's state below.
    static_cast<void>(ringing);
    return waitFor([&] { return tab.calls().state().callID == invite.callID; });
}

void ScreenTour::hangUp(AccountTab& tab) {
    tab.calls().endCall();
    tab.calls().dismissTerminal();
    // Gives the banner time to go, so it does not appear in the stops that follow.
    settle();
}

// Runs once for each appearance and size, so it has to leave the application ready for the next
// pass: sheets are closed unanswered, and every part selects the section it needs.
void ScreenTour::walkSignedIn(const Visitor& visit) {
    AccountTab* tab = m_application.accounts().selected();
    MainWindow& main = m_application.mainWindow();
    for (const SidebarItem item : sidebarItemAllCases()) {
        tab->ui().setSection(rawValue(item));
        settle(800);
        // Entering the chats asks to unlock them: left unanswered, the lock screen stays. The ask comes
        // after the session's requests, which take their own turns of the event loop.
        if (item == SidebarItem::Chats) {
            static_cast<void>(waitFor([&] { return !m_environment.confirmations().openPages().isEmpty(); }));
        }
        // A page left open here would mislead later steps: waitForPage() takes the last open page,
        // and the invitation step looks a page up by name.
        for (ConfirmationPage* open : m_environment.confirmations().openPages()) {
            closeWindow(open);
        }
        stop(visit, &main, u"section-"_s + QLatin1StringView(slug(item)));
    }

    walkRequests(visit);
    walkPeople(visit);
    if (auto* invite = qobject_cast<QAbstractButton*>(waitShown(u"inviteButton"_s))) {
        invite->click();
        QWidget* inviteSheet = waitShown(u"inviteSheet"_s);
        stop(visit, inviteSheet, u"sheet-invite"_s);
        // The action page of a signed action, left unanswered.
        if (auto* create = qobject_cast<QAbstractButton*>(waitShown(u"createInviteButton"_s))) {
            create->click();
            QWidget* action = waitShown(u"confirmationPage"_s);
            stop(visit, action, u"confirmation-action"_s);
            closeWindow(action);
        }
        // Closing the action page ends the session's request only after some turns of the event
        // loop. The sheet that started it stays open until the session is idle or the wait runs
        // out.
        waitFor([&] { return !m_application.accounts().selected()->session().isBusy(); });
        closeWindow(inviteSheet);
    } else {
        m_missing.append(u"button inviteButton"_s);
    }

    // The section has to be on screen first, because waitShown() accepts visible widgets only and
    // would otherwise wait in vain for the rename button.
    tab->ui().setSection(rawValue(SidebarItem::Security));
    settle(800);
    sheet(visit, u"renameButton"_s, u"renameSheet"_s, u"sheet-rename-credential"_s);

    tab->ui().setSection(rawValue(SidebarItem::Profile));
    settle();
    // The confirmation is closed without an answer, so the tab is still signed in for the steps
    // after it.
    sheet(visit, u"logoutButton"_s, u"logoutConfirmation"_s, u"sheet-logout"_s);

    // An environment without this menu skips the stop and does not count it as missing.
    if (DevelopmentMenu* menu = m_environment.menu()) {
        menu->acceptInviteAction()->trigger();
        QWidget* acceptance = waitShown(u"inviteAcceptanceSheet"_s);
        stop(visit, acceptance, u"sheet-accept-invitation"_s);
        closeWindow(acceptance);
    }

    walkChats(visit);
    walkPairing(visit);

    m_application.settingsWindow().present();
    stop(visit, &m_application.settingsWindow(), u"settings"_s);
    // Hidden rather than closed, since the next look presents the application's settings window
    // again.
    m_application.settingsWindow().hide();
}

void ScreenTour::walkRequests(const Visitor& visit) {
    AccountTab* tab = m_application.accounts().selected();
    MainWindow& main = m_application.mainWindow();
    tab->ui().setSection(rawValue(SidebarItem::Requests));
    settle();
    sheet(visit, u"newRequestButton"_s, u"composeSheet"_s, u"sheet-compose"_s);
    auto* list = qobject_cast<QListWidget*>(waitShown(u"requestsList"_s));
    if (!list || list->count() == 0) {
        m_missing.append(u"requests list"_s);
        return;
    }
    list->setCurrentRow(0);
    stop(visit, &main, u"request-detail"_s);
    // The confirmation of a decision, over the first request that offers one.
    for (int row = 0; row < list->count(); ++row) {
        list->setCurrentRow(row);
        // Gives the selected request's buttons time to appear, because the check below looks once
        // and does not wait.
        settle(100);
        for (const QString& decision : {u"approveButton"_s, u"rejectButton"_s, u"cancelRequestButton"_s}) {
            // A single look instead of waitShown(): a button that is absent would cost the full
            // wait each time. Ten rows without a decision would take 10 x 3 x 8 s, or four
            // minutes.
            if (shown(decision)) {
                sheet(visit, decision, u"decisionConfirmation"_s, u"dialog-decision"_s);
                // Selects the first row again, as it was for the detail stop. One decision is
                // enough, so the search ends here.
                list->setCurrentRow(0);
                return;
            }
        }
    }
    m_missing.append(u"a request with a decision"_s);
}

void ScreenTour::walkPeople(const Visitor& visit) {
    AccountTab* tab = m_application.accounts().selected();
    MainWindow& main = m_application.mainWindow();
    tab->ui().setSection(rawValue(SidebarItem::People));
    settle();
    // The incoming friend requests sit above the friends: scrolled to, whatever the window's height.
    if (QWidget* requests = waitShown(u"friendRequests"_s)) {
        // Climbs from the requests to the nearest scroll area around them and scrolls only that
        // one. Without any, the view is visited as it stands.
        for (QWidget* up = requests->parentWidget(); up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(requests);
                break;
            }
        }
        stop(visit, &main, u"people-friend-request"_s);
    } else {
        m_missing.append(u"friend request"_s);
    }
    sheet(visit, u"addFriendButton"_s, u"addFriendSheet"_s, u"sheet-add-friend"_s);
    // The same sheet with a text that is no UUID: its warning shows under the field.
    if (auto* add = qobject_cast<QAbstractButton*>(waitShown(u"addFriendButton"_s))) {
        add->click();
        QWidget* opened = waitShown(u"addFriendSheet"_s);
        // The field is null both when the sheet did not open and when it has no such field. The
        // stop below is still made, and it lists a sheet that did not open.
        if (auto* field = opened ? opened->findChild<QLineEdit*>(u"contactUUIDField"_s) : nullptr) {
            // Only the first two groups of a UUID, 8 and 4 digits of the 8-4-4-4-12 form, so it
            // cannot be read as a whole one.
            field->setText(u"0f8e2d3c-4b5a"_s);
            // The result is not used: if the warning stays away, the sheet is visited all the same
            // after the wait.
            waitShown(u"contactUUIDWarning"_s);
        }
        stop(visit, opened, u"sheet-add-friend-warning"_s);
        closeWindow(opened);
    } else {
        m_missing.append(u"button addFriendButton"_s);
    }
    sheet(visit, u"aliasButton"_s, u"aliasEditor"_s, u"sheet-alias"_s);
}

// The chats opened: the conversation list with nothing open, the open conversation's column, and the
// confirmation of a request decision taken there. The chats are locked again when the walk goes on.
void ScreenTour::walkChats(const Visitor& visit) {
    AccountTab* tab = m_application.accounts().selected();
    MainWindow& main = m_application.mainWindow();
    const QString previous = tab->ui().section();
    tab->ui().setSection(rawValue(SidebarItem::Chats));
    // Counts on no older page being open, since the last open one is taken as the unlock request.
    // walkSignedIn() has closed those from its own visit to the chats.
    ConfirmationPage* unlock = waitForPage();
    auto* confirm = unlock ? unlock->findChild<QAbstractButton*>(u"confirmationConfirm"_s) : nullptr;
    if (!confirm) {
        m_missing.append(u"chat unlock"_s);
        return;
    }
    confirm->click();
    auto* workspace = qobject_cast<ChatWorkspaceView*>(waitShown(u"chatWorkspace"_s));
    ChatStore& store = tab->chatStore();
    // The peers must be loaded before a row is chosen below. Without a workspace the wait is
    // skipped, as the first test already decides.
    if (!workspace || !waitFor([&] { return !store.peers().isEmpty() && !store.isLoading(); })) {
        m_missing.append(u"chat workspace"_s);
        return;
    }
    // The store keeps its selection across locks: only the first walk shows the list with nothing open.
    stop(visit, &main, u"chat-list"_s);
    auto* rows = workspace->findChild<QListWidget*>(u"conversationRows"_s);
    rows->setCurrentRow(0);
    // Both are needed: the conversation's column can be on screen while its messages are still
    // loading.
    if (!waitFor([&] { return workspace->showsConversation() && !store.isLoading(); })) {
        m_missing.append(u"chat conversation"_s);
        return;
    }
    stop(visit, &main, u"chat-conversation"_s);
    walkConversation(visit, *tab, *workspace);
    // The call's pill beside the header's title and safety number, not over them; the walk with a
    // call shows it at every stop already.
    static_cast<void>(waitFor([&] {
        const auto* header = workspace->findChild<ChatConversationHeaderView*>();
        return header && header->safetyNumber()->isVisible();
    }));
    if (!m_options.callActive) {
        if (ring(*tab)) {
            stop(visit, waitShown(u"callCompactBanner"_s) ? &main : nullptr, u"chat-call-banner"_s);
            hangUp(*tab);
        } else {
            m_missing.append(u"chat-call-banner"_s);
        }
    }
    walkChatSearchAndMaterials(visit, *workspace);

    const auto& snapshot = tab->session().snapshot();
    if (!snapshot || snapshot->requests.empty()) {
        m_missing.append(u"a request for the chat decision"_s);
        return;
    }
    // The decision is put straight into the workspace's state, which brings up the dialog without
    // a click in the conversation. The dialog is then closed unanswered.
    workspace->state().setRequestDecision(
        ChatRequestDecision{snapshot->requests.front().id, ApprovalStatus::Rejected});
    QWidget* dialog = waitShown(u"chatDecisionDialog"_s);
    stop(visit, dialog, u"dialog-chat-decision"_s);
    closeWindow(dialog);
    // Back where the walk was; leaving the chats locks them.
    tab->ui().setSection(previous);
    settle();
}

// The search panel with a query, the search over all chats, the header's title button with the
// keyboard focus, and each tab of the materials sheet it opens.
void ScreenTour::walkChatSearchAndMaterials(const Visitor& visit, ChatWorkspaceView& workspace) {
    MainWindow& main = m_application.mainWindow();
    ChatWorkspaceState& state = workspace.state();
    state.setShowsSearch(true);
    state.setSearchText(u"а"_s);
    settle();
    stop(visit, &main, u"chat-search"_s);
    // Each search is cleared before the next step, so the stops do not show two searches at once
    // and the header's title is reached without one.
    state.setShowsSearch(false);
    state.setSearchText(QString());
    state.setGlobalSearchText(u"а"_s);
    settle();
    stop(visit, &main, u"chat-global-search"_s);
    state.setGlobalSearchText(QString());

    // The header's title is a button: seen with its focus ring, then it opens the materials.
    ChatHeaderTitleButton* title = workspace.header()->titleButton();
    // A widget gets the keyboard focus only in the active window, so the window is activated
    // before setFocus(). Activation is up to the window system and may come later or not at all,
    // hence the wait for hasFocus().
    main.raise();
    main.activateWindow();
    // The reason tells the button that the focus came from the keyboard, which widgets and styles
    // may use to decide whether to draw the ring.
    title->setFocus(Qt::TabFocusReason);
    if (waitFor([&] { return title->hasFocus(); })) {
        settle();
        stop(visit, &main, u"chat-header-title-focused"_s);
    } else {
        m_missing.append(u"chat header title focus"_s);
    }
    // The click works without the focus, so the materials are visited even when the focused stop
    // was missed.
    title->click();
    auto* sheet = qobject_cast<ChatSharedContentView*>(waitShown(u"sharedContentSheet"_s));
    if (!sheet) {
        m_missing.append(u"chat materials"_s);
        return;
    }
    // Matched to chat_shared::kTabs by position: the order must be the same, and a tab added there
    // needs a name here, or the index below runs past the end of this array.
    static constexpr std::array kSlugs{"media", "pinned", "files", "links", "voice"};
    for (std::size_t index = 0; index < chat_shared::kTabs.size(); ++index) {
        sheet->select(chat_shared::kTabs[index]);
        settle();
        stop(visit, sheet, u"sheet-materials-"_s + QLatin1StringView(kSlugs[index]));
    }
    closeWindow(sheet);
}

// The pairing views over the tab's own chat objects, each in the state the tab is in: the view a new
// computer shows with its manual way unfolded, the sheet that lets a device in by hand, and the sheet
// that compares a request's code.
void ScreenTour::walkPairing(const Visitor& visit) {
    AccountTab* tab = m_application.accounts().selected();
    MainWindow& main = m_application.mainWindow();
    ChatStore& store = tab->chatStore();

    {
        // Without a parent it is a window of its own, and as a local it is destroyed at the end of
        // the block, before the next view opens.
        ChatPairingRequiredView required(store);
        required.setWindowTitle(u"Привязка"_s);
        required.resize(m_size);
        required.show();
        if (auto* disclosure = required.findChild<QAbstractButton*>(u"manualPairingDisclosure"_s)) {
            disclosure->setChecked(true);
        }
        stop(visit, &required, u"pairing-required"_s);
    }
    {
        // Created on the heap because closing it deletes it; closeWindow() must therefore be the
        // last use of the pointer. open() returns at once, so the visit can follow while the sheet
        // is up.
        auto* approval = new ChatPairingApprovalView(store, &main);
        approval->setAttribute(Qt::WA_DeleteOnClose);
        approval->open();
        stop(visit, approval, u"sheet-pairing-approval"_s);
        closeWindow(approval);
    }
    // The modifier takes its clock by reference, so a null pointer has to be caught before it is
    // built.
    Clock* clock = store.environment().clock;
    if (!clock) {
        m_missing.append(u"pairing clock"_s);
        return;
    }
    AutomaticChatPairingModifier modifier(tab->session(), tab->chatGate(), store, *clock);
    // A request made up here, with just an id and a pending status set, so the comparison can be
    // shown without another device asking.
    ChatPairingRelay::Item item;
    item.id = u"tour"_s;
    item.status = u"pending"_s;
    // Deleted directly below and not through closeWindow(): deletion on close is deferred to the
    // event loop, while the modifier is destroyed as soon as this function returns.
    auto* comparison = new ChatPairingComparisonSheet(modifier, item, &main);
    comparison->setAttribute(Qt::WA_DeleteOnClose);
    comparison->open();
    stop(visit, comparison, u"sheet-pairing-comparison"_s);
    // Gone before the modifier it reads.
    delete comparison;
    settle(100);
}

} // namespace devlauncher
