/*
 * Opens a confirmation page for an address the account service knows as an authorization, and
 * routes the callback of a confirmed one back to the program. The list of open pages is the shared
 * state: each entry ties a page to the waiting sign-in step it seems to belong to and records
 * whether it was answered. Confirming and cancelling mark the entry first and act afterwards. A
 * page destroyed without an answer cancels its step, and a step that ends by itself dismisses its
 * page.
 */
#include "dev/launcher/ConfirmationLauncher.h"

#include "dev/launcher/ServiceDirectory.h"
#include "dev/service/DevelopmentAccountService.h"
#include "live/BrowserWebAuthorizer.h"
#include "platform/BrowserCallbackRouter.h"

#include <QApplication>

#include <algorithm>

namespace devlauncher {

namespace {

// What the service registers a new account with.
const QString kRegisteredCredential = QStringLiteral("Passkey");

} // namespace

ConfirmationLauncher::ConfirmationLauncher(devservice::DevelopmentAccountService& accounts,
                                           const ServiceDirectory& directory, BrowserCallbackRouter& router,
                                           QObject* parent)
    : QObject(parent)
    , m_accounts(accounts)
    , m_directory(directory)
    , m_router(&router) {}

ConfirmationLauncher::~ConfirmationLauncher() {
    // The list is emptied before the pages are deleted. Each deletion fires the destroyed handler,
    // which then finds no entry: it cancels no step and does not alter the list being walked.
    for (const OpenPage& open : std::exchange(m_pages, {})) {
        delete open.page.data();
    }
}

bool ConfirmationLauncher::open(const QUrl& url, bool) {
    // An address without an authorization opens nothing, and false tells the caller so.
    const auto* found = m_accounts.authorizationAt(url);
    if (!found) {
        return false;
    }

    ConfirmationPage::Request request;
    if (found->mode == QLatin1String("action")) {
        request.mode = ConfirmationPage::Mode::Action;
        // Without a known name the account id itself is shown.
        request.actingAccount = m_directory.personName(found->accountID).value_or(found->accountID);
        const QString kind = found->body.value(QLatin1String("action")).toString();
        const QJsonObject data = found->body.value(QLatin1String("data")).toObject();
        const ActionWording wording = m_directory.wording(found->accountID);
        request.actionTitle = wording.title(kind, data);
        request.lines = wording.lines(kind, data);
    } else if (found->mode == QLatin1String("register")) {
        request.mode = ConfirmationPage::Mode::Register;
    } else {
        // Every mode other than "action" and "register" ends up here, with all accounts of the
        // directory offered to choose from.
        request.mode = ConfirmationPage::Mode::SignIn;
        for (const ServiceDirectory::Person& person : m_directory.accounts()) {
            request.accounts.append({person.id, person.label()});
        }
    }

    auto* page = new ConfirmationPage(request, pageParent());
    // newStep runs before the entry is appended, so it sees only the steps claimed by earlier
    // pages. The page is stored twice: once as a pointer that becomes null when the page goes, and
    // once as a plain key that can still be compared in the destroyed handler.
    const OpenPage open{page, newStep(), page};
    m_pages.append(open);
    const ConfirmationPage::Mode mode = request.mode;
    // Copied, because the confirmed handler runs after this call has returned and must not depend
    // on found.
    const QString startedBy = found->accountID;
    connect(page, &ConfirmationPage::confirmed, this,
            [this, page, url, startedBy, mode](const ConfirmationPage::Choice& choice) {
                // Must come before confirm: the routed callback can end the step and with it the
                // page, and an entry still unanswered would then cancel the step.
                markAnswered(page);
                confirm(url, startedBy, mode, choice);
            });
    connect(page, &ConfirmationPage::cancelled, this, [this, page] { cancel(page); });
    connect(page, &QObject::destroyed, this, [this, key = static_cast<const QObject*>(page)] {
        // Gone unanswered with the sheet it opened over: as closed.
        cancelUnanswered(key);
        // Must come last: it erases the entry that cancelUnanswered needs to find the step.
        forget(key);
    });
    if (open.step) {
        // The step ended elsewhere: its page has nothing left to answer.
        connect(open.step, &BrowserWebAuthorizer::waitingChanged, page, [page, step = open.step] {
            // The signal reports a change, not its direction, so the page goes only if the step is
            // no longer waiting.
            if (!step || !step->isWaiting()) {
                page->dismiss();
            }
        });
        connect(open.step, &QObject::destroyed, page, &ConfirmationPage::dismiss);
    }
    // Shown only after all the signals are connected, so no answer can be missed.
    page->open();
    emit pageOpened(page);
    return true;
}

QList<ConfirmationPage*> ConfirmationLauncher::openPages() const {
    QList<ConfirmationPage*> pages;
    for (const OpenPage& open : m_pages) {
        // An entry lives until its page is destroyed, so a hidden page can still have one and is
        // left out here.
        if (open.page && open.page->isVisible()) {
            pages.append(open.page);
        }
    }
    return pages;
}

QWidget* ConfirmationLauncher::pageParent() const {
    // Over the sheet that has the keyboard, when it is one of the window's: a window manager gives
    // the keyboard to a new window that opens over the focused one, and to no other.
    QWidget* active = QApplication::activeWindow();
    // Another confirmation page is never taken as the parent, or the new page would be destroyed
    // along with it. A page placed over a sheet does go with that sheet, which is the case the
    // destroyed handler covers.
    if (m_window && active && active != m_window && !qobject_cast<ConfirmationPage*>(active) &&
        active->parentWidget() && active->parentWidget()->window() == m_window) {
        return active;
    }
    return m_window;
}

// Finds the step a new page answers by elimination: the only one that is waiting and has no page
// yet. If A waits with a page and B waits without one, the result is B; if both wait without one,
// it is null.
BrowserWebAuthorizer* ConfirmationLauncher::newStep() const {
    if (!m_steps) {
        return nullptr;
    }
    QList<BrowserWebAuthorizer*> candidates;
    for (BrowserWebAuthorizer* step : m_steps()) {
        const bool hasPage = std::any_of(m_pages.cbegin(), m_pages.cend(),
                                         [&](const OpenPage& open) { return open.step == step; });
        if (step && step->isWaiting() && !hasPage) {
            candidates.append(step);
        }
    }
    // Two tabs starting a step in the same turn cannot be told apart: such a page keeps only
    // Confirm, and the tab's own Cancel ends its step.
    return candidates.size() == 1 ? candidates.front() : nullptr;
}

void ConfirmationLauncher::confirm(const QUrl& url, const QString& startedBy, ConfirmationPage::Mode mode,
                                   const ConfirmationPage::Choice& choice) {
    QString accountID;
    switch (mode) {
    case ConfirmationPage::Mode::SignIn:
        accountID = choice.accountID;
        break;
    // The account is created only at this point, so a registration page that is cancelled leaves
    // none behind.
    case ConfirmationPage::Mode::Register: {
        const auto account = m_accounts.addAccount(choice.nickname);
        m_accounts.addCredential(account.id, kRegisteredCredential);
        accountID = account.id;
        break;
    }
    case ConfirmationPage::Mode::Action:
        // An action is confirmed as the account that started it; the choice made on the page plays
        // no part.
        accountID = startedBy;
        break;
    }
    const QUrl callback = m_accounts.confirmInBrowser(url, accountID);
    // Without a valid callback nothing is routed, and the step is left as it was.
    if (callback.isValid() && m_router) {
        m_router->route(callback);
    }
}

void ConfirmationLauncher::markAnswered(const QObject* page) {
    for (OpenPage& open : m_pages) {
        if (open.key == page) {
            open.answered = true;
        }
    }
}

// Marking comes first because cancelling the step can dismiss the page, and its destruction must
// not count as a second, unanswered end. The entry is not used after the step's cancel, as forget
// may have erased it by then.
void ConfirmationLauncher::cancel(ConfirmationPage* page) {
    markAnswered(page);
    const auto open = std::find_if(m_pages.cbegin(), m_pages.cend(),
                                   [&](const OpenPage& entry) { return entry.key == page; });
    if (open != m_pages.cend() && open->step && open->step->isWaiting()) {
        open->step->cancel();
    }
}

void ConfirmationLauncher::cancelUnanswered(const QObject* page) {
    const auto open = std::find_if(m_pages.cbegin(), m_pages.cend(),
                                   [&](const OpenPage& entry) { return entry.key == page; });
    // Answered pages are skipped: their step has been confirmed or cancelled already, and ending
    // it here could undo a confirmation still under way.
    if (open != m_pages.cend() && !open->answered && open->step && open->step->isWaiting()) {
        // The page is past its own destructor here: the step's end must not reach it any more.
        QObject::disconnect(open->step, nullptr, page, nullptr);
        open->step->cancel();
    }
}

void ConfirmationLauncher::forget(const QObject* page) {
    m_pages.erase(
        std::remove_if(m_pages.begin(), m_pages.end(),
                       [&](const OpenPage& open) { return open.page.isNull() || open.key == page; }),
        m_pages.end());
}

} // namespace devlauncher
