#pragma once

#include "calls/CallService.h"
#include "chat/capture/ChatMediaCapture.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/store/ChatStore.h"
#include "chat/workspace/ChatTabState.h"
#include "core/Uuid.h"
#include "live/LiveSession.h"
#include "net/HttpFlight.h"
#include "platform/BrowserCallbackRouter.h"
#include "platform/RecordingBrowserLauncher.h"
#include "platform/UserPresence.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabCatalog.h"
#include "shell/AccountTabUIState.h"
#include "shell/AccountTabs.h"
#include "shell/NotificationController.h"
#include "shell/SessionFactory.h"

#include "support/Coro.h"
#include "support/DevelopmentAccountService.h"
#include "support/DevelopmentChatBindingService.h"
#include "support/DevelopmentService.h"
#include "support/InMemoryKeychain.h"
#include "support/InMemoryUserDefaults.h"
#include "support/DevelopmentNetwork.h"
#include "support/VirtualClock.h"

#include "RecordingNotificationCenter.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

// Account tabs over real sessions made by the session factory: tokens in an in-memory keychain,
// settings in in-memory defaults, requests to the stateful fake service, the browser step played
// through a recording launcher and the process's callback router, time virtual.
class AccountTabFixture : public ::testing::Test {
protected:
    using Record = AccountTabCatalog::Record;
    using Status = LocalNotificationCenter::AuthorizationStatus;

    AccountTabFixture() {
        anna = accounts.addAccount(QString::fromUtf8("Анна"));
        boris = accounts.addAccount(QString::fromUtf8("Борис"));
        chats.attach(accounts);
        auto owned = std::make_unique<RecordingNotificationCenter>();
        center = owned.get();
        center->status = Status::Authorized;
        notifications = std::make_unique<NotificationController>(std::move(owned), clock, defaults);
        EXPECT_TRUE(testing_support::waitUntil([&] { return notifications->isAuthorized(); }));
    }

    // Loops and tasks still waiting end once their cancelled waits resume.
    void TearDown() override {
        tabs.reset();
        notifications.reset();
        drainPostedEvents();
        // A request a dropped task left in flight ends while the clock and the fake still live: its
        // answer is read on this thread, and reading a head starts a wait on the clock.
        testing_support::waitUntil([] { return net::HttpFlight::liveCount() == 0; }, 5000);
    }

    static void drainPostedEvents() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }

    SessionFactory::Services services() {
        SessionFactory::Services services{&clock,    &defaults, keychain,   &presence,
                                          &launcher, &router,   keys.path()};
        services.networkFactory = [this] {
            return std::make_unique<testing_support::DevelopmentNetwork>(LiveSession::origin(), fake);
        };
        return services;
    }

    // Records of tabs that do not use the legacy storage, stored as the program writes them.
    std::vector<Record> storeCatalog(int count, int selected = 0) {
        std::vector<Record> records;
        for (int i = 0; i < count; ++i) {
            records.emplace_back(QUuid::createUuid(), false);
        }
        defaults.setData(AccountTabCatalog::defaultsKey(),
                         AccountTabCatalog(1, records, records.at(selected).id).encode());
        return records;
    }

    [[nodiscard]] std::optional<AccountTabCatalog> storedCatalog() const {
        const auto data = defaults.data(AccountTabCatalog::defaultsKey());
        return data ? std::optional(AccountTabCatalog::decode(*data)) : std::nullopt;
    }

    // The token an earlier sign-in of the record's tab left in the keychain.
    QString storeToken(const Record& record,
                       const testing_support::DevelopmentAccountService::Account& account) {
        const QString token = accounts.issueToken(account.id);
        keychain->items[{QStringLiteral("velarinwire.macos.mobile-session.v2"), keychainAccount(record)}] =
            token.toUtf8();
        return token;
    }

    [[nodiscard]] bool hasStoredToken(const Record& record) const {
        return keychain->items.contains(
            {QStringLiteral("velarinwire.macos.mobile-session.v2"), keychainAccount(record)});
    }

    static QString keychainAccount(const Record& record) {
        const auto storageID = record.storageID();
        return storageID ? QStringLiteral("profile.") + canonicalUuid(*storageID) : QStringLiteral("current");
    }

    AccountTabs& makeTabs() {
        tabs = std::make_unique<AccountTabs>(factory, *notifications);
        return *tabs;
    }

    // The controller over the stored catalogue, started, with each of `accepted` tabs accepted.
    AccountTabs& startedTabs(const std::vector<std::pair<int, QString>>& accepted = {}) {
        AccountTabs& made = makeTabs();
        made.start();
        for (const auto& [index, accountID] : accepted) {
            EXPECT_TRUE(waitAccepted(made.tabs().at(index), accountID)) << "tab " << index;
        }
        return made;
    }

    static bool waitAccepted(AccountTab* tab, const QString& accountID) {
        return testing_support::waitUntil([&] { return tab->acceptedAccountID() == accountID; });
    }

    // Plays the user confirming the next browser page the program opened, as `accountID`, and the
    // browser handing the callback back to the program.
    bool confirmBrowserStep(const QString& accountID) {
        if (!testing_support::waitUntil([&] { return launcher.opened.size() > m_confirmedPages; })) {
            return false;
        }
        const QUrl page = launcher.opened.at(m_confirmedPages++).url;
        return router.route(accounts.confirmInBrowser(page, accountID));
    }

    // Opens the tab's chats: the signed unlock confirmed in the browser, then the binding.
    bool unlockChats(AccountTab& tab, const QString& accountID) {
        const auto unlocking = testing_support::start(tab.chatGate().unlock());
        if (!confirmBrowserStep(accountID)) {
            return false;
        }
        return testing_support::waitUntil([&] { return unlocking->finished; }) && unlocking->ok() &&
               tab.chatGate().isUnlocked();
    }

    // The POST requests to /mobile/logout, by the token they revoke.
    [[nodiscard]] QStringList revokedTokens() const {
        QStringList tokens;
        for (const auto& request : fake.requestsTo("POST", "/mobile/logout")) {
            tokens.append(QString::fromUtf8(request.header("Authorization").value_or(QByteArray()).mid(7)));
        }
        return tokens;
    }

    VirtualClock clock;
    InMemoryUserDefaults defaults;
    std::shared_ptr<testing_support::InMemoryKeychain> keychain =
        std::make_shared<testing_support::InMemoryKeychain>();
    UnavailableUserPresence presence;
    RecordingBrowserLauncher launcher;
    BrowserCallbackRouter router;
    QTemporaryDir keys;
    testing_support::DevelopmentService fake;
    testing_support::DevelopmentAccountService accounts{fake};
    testing_support::DevelopmentChatBindingService chats{fake};
    testing_support::DevelopmentAccountService::Account anna;
    testing_support::DevelopmentAccountService::Account boris;
    SessionFactory factory{services()};
    RecordingNotificationCenter* center = nullptr;
    std::unique_ptr<NotificationController> notifications;
    std::unique_ptr<AccountTabs> tabs;

private:
    qsizetype m_confirmedPages = 0;
};
