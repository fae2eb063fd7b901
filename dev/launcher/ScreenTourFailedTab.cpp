/*
 * Shows a tab whose sign-in worked but whose data fetch was refused. walkFailedTab opens a second
 * tab, queues a refusal, signs in with another account and waits for the reason on the opening
 * page; for the second reason it queues another refusal and presses Retry in the same tab. Each
 * reason is shown in every appearance and window size. At the end the tab is closed and the
 * earlier selection restored.
 */
#include "dev/launcher/ScreenTour.h"

#include "dev/launcher/ConfirmationPage.h"
#include "dev/launcher/DevelopmentEnvironment.h"
#include "dev/service/DevelopmentService.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabs.h"
#include "windows/AccountTabContent.h"
#include "windows/MainWindow.h"
#include "windows/VelarinApplication.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

namespace devlauncher {

namespace {

using namespace Qt::StringLiterals;

// The account's data is refused once with this reason, which the tab shows as it stands.
void failNextDataFetch(DevelopmentEnvironment& environment, const QString& reason) {
    // The body is compact JSON such as {"error":"Узел velarin.invalid не найден"}; walkFailedTab
    // later compares the tab's error label with this same text.
    const QByteArray body = QJsonDocument(QJsonObject{{u"error"_s, reason}}).toJson(QJsonDocument::Compact);
    environment.service().enqueue("GET", "/mobile/data", devservice::Response::json(400, body));
}

} // namespace

// A second tab signed in while the service cannot give its account's data: it stays on its opening
// page with the reason, above Retry and its sign-out. A short reason and one of several lines.
void ScreenTour::walkFailedTab(const Visitor& visit) {
    MainWindow& main = m_application.mainWindow();
    AccountTabs& tabs = m_application.accounts();
    AccountTab* const signedIn = tabs.selected();
    main.newTabAction()->trigger();
    AccountTab* tab = nullptr;
    // The condition also stores the tab it finds: it holds once the selected tab is neither null
    // nor the old one. signIn stays null if no new tab comes, the button is not shown or it is no
    // button.
    auto* signIn = waitFor([&] { return (tab = tabs.selected()) != signedIn && tab; })
                       ? qobject_cast<QAbstractButton*>(waitShown(u"welcomePrimaryButton"_s))
                       : nullptr;
    if (!signIn) {
        m_missing.append(u"tab-failed"_s);
        return;
    }
    const struct {
        const char* name;
        QString reason;
    } reasons[] = {
        {"tab-failed-short", u"Узел velarin.invalid не найден"_s},
        {"tab-failed-long",
         u"Не удалось установить защищённое соединение с сервером: сертификат узла velarin.invalid "
         "выдан для другого имени, истёк или подписан центром, которому эта система не доверяет. "
         "Проверьте дату и время компьютера и настройки сети, затем повторите попытку."_s},
    };
    bool first = true;
    for (const auto& [name, reason] : reasons) {
        // Queued before the click that leads to the fetch, one refusal for each pass; the other
        // way round, the fetch could succeed and the tab would leave its opening page.
        failNextDataFetch(m_environment, reason);
        if (first) {
            signIn->click();
            ConfirmationPage* page = waitForPage();
            // Needs two accounts or more, because the last one is picked: with a single account
            // that would be the one already signed in.
            if (!page || !page->accountPicker() || page->accountPicker()->count() < 2) {
                m_missing.append(u"tab-failed sign-in"_s);
                // Leaves the loop and not the method, so the new tab is still closed and the old
                // one selected below.
                break;
            }
            // Another account than the walk's own tab.
            page->accountPicker()->setCurrentIndex(page->accountPicker()->count() - 1);
            page->findChild<QAbstractButton*>(u"confirmationConfirm"_s)->click();
        } else if (const auto* content = main.findChild<AccountTabContent*>()) {
            content->retryButton()->click();
        }
        first = false;
        const auto* content = main.findChild<AccountTabContent*>();
        const bool failed = waitFor([&] {
            // Looked up at each poll, as the content may be replaced while waiting. The text must
            // equal this pass's reason: after Retry the short reason may still be on screen for a
            // moment.
            content = main.findChild<AccountTabContent*>();
            return content && content->tab() == tab && content->page() == AccountTabContent::Page::Opening &&
                   content->errorLabel()->isVisible() && content->errorLabel()->text() == reason;
        });
        for (const QString& appearance : m_options.appearances) {
            applyAppearance(appearance);
            for (const QSize size : m_options.windowSizes) {
                // m_size changes together with the window, so the two agree when the stop is made.
                m_size = size;
                main.resize(size);
                // Without the expected error the stop gets a null widget, so no other page is
                // taken for the failed tab.
                stop(visit, failed ? &main : nullptr, QLatin1StringView(name));
            }
        }
        // Goes back to the first size for the next pass and the steps after this walk; windowSizes
        // must not be empty.
        m_size = m_options.windowSizes.first();
        main.resize(m_size);
    }
    tabs.close(tab);
    if (signedIn) {
        tabs.select(signedIn->id());
    }
    settle();
}

} // namespace devlauncher
