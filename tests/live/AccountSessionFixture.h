#pragma once

#include "core/Errors.h"
#include "live/LiveSession.h"
#include "net/HttpSession.h"

#include "support/Coro.h"
#include "support/DevelopmentAccountService.h"
#include "support/DevelopmentService.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryUserDefaults.h"
#include "support/SessionDoubles.h"
#include "support/SoftwareDeviceKey.h"
#include "support/DevelopmentNetwork.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A session of one tab against the stateful account service, with a software device key on a test
// machine whose owner check the test scripts. The browser step waits for the test unless
// autoConfirm() lets the service's page answer by itself.
class AccountSessionFixture : public ::testing::Test {
protected:
    static inline const QUuid kProfile =
        QUuid::fromString(QStringLiteral("6f1c1d2e-3b4a-4c5d-9e8f-0a1b2c3d4e5f"));

    AccountSessionFixture() { anna = accounts.addAccount(QStringLiteral("Анна")); }

    LiveSession& make(std::optional<QUuid> profile = kProfile) {
        session.reset();
        auto storeOwned = std::make_unique<InMemoryCredentialStore>();
        store = storeOwned.get();
        auto keyOwned = std::make_unique<SoftwareDeviceKey>(profile, keyFolder(), enclave, presence);
        key = keyOwned.get();
        networking = std::make_shared<HttpSession>(
            clock, std::make_unique<testing_support::DevelopmentNetwork>(LiveSession::origin(), fake));
        LiveSession::Dependencies deps;
        deps.clock = &clock;
        deps.credentialStore = std::move(storeOwned);
        deps.deviceKey = std::move(keyOwned);
        deps.authorizer = std::make_unique<FakeWebAuthorizer>(authorizer);
        deps.networking = networking;
        deps.defaults = &defaults;
        session = std::make_unique<LiveSession>(std::move(profile), std::move(deps));
        return *session;
    }

    // Signed in earlier as `accountID` (without a bound key), account data loaded.
    LiveSession& signedIn(std::optional<QString> accountID = std::nullopt) {
        LiveSession& s = make();
        store->setToken(accounts.issueToken(accountID.value_or(anna.id)));
        EXPECT_TRUE(testing_support::run(s.restore()).ok());
        EXPECT_TRUE(s.snapshot().has_value());
        fake.clearRequests();
        return s;
    }

    // Signed in through the browser on a machine with the owner check, which binds its key.
    LiveSession& bound() {
        LiveSession& s = make();
        autoConfirm(anna.id);
        EXPECT_TRUE(testing_support::run(s.authenticate()).ok());
        EXPECT_TRUE(s.hasDeviceKey());
        EXPECT_FALSE(s.error().has_value());
        authorizer->autoConfirm = nullptr;
        fake.clearRequests();
        presence->reasons.clear();
        return s;
    }

    // Views go first (subclasses), then the session; the resumptions its cancelled waits post run
    // before the test ends, so no suspended frame outlives it.
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        session.reset();
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }

    void autoConfirm(const QString& accountID) { authorizer->autoConfirm = accounts.confirmingAs(accountID); }

    [[nodiscard]] QString keyFolder() const { return keyRoot.path() + QStringLiteral("/Velarin"); }
    [[nodiscard]] bool keyFileExists() const { return key && QFile::exists(key->keyPath()); }
    [[nodiscard]] bool boundFlag() const {
        return defaults.boolValue(
            session->storageIdentity().defaultsKey(QStringLiteral("secureDeviceKeyV2Bound")));
    }

    // The JSON body of the `index`-th request to `path`.
    [[nodiscard]] QJsonObject sentBody(const QByteArray& path, qsizetype index = 0) const {
        const auto sent = fake.requestsTo(path);
        if (index >= sent.size()) {
            ADD_FAILURE() << "no request " << index << " to " << path.toStdString();
            return {};
        }
        return QJsonDocument::fromJson(sent[index].body).object();
    }

    VirtualClock clock;
    testing_support::DevelopmentService fake;
    testing_support::DevelopmentAccountService accounts{fake};
    testing_support::DevelopmentAccountService::Account anna;
    InMemoryUserDefaults defaults;
    QTemporaryDir keyRoot;
    std::shared_ptr<SoftwareEnclave> enclave = std::make_shared<SoftwareEnclave>();
    std::shared_ptr<ScriptedUserPresence> presence = std::make_shared<ScriptedUserPresence>();
    std::shared_ptr<FakeWebAuthorizer::State> authorizer = std::make_shared<FakeWebAuthorizer::State>();
    std::shared_ptr<HttpSession> networking;
    InMemoryCredentialStore* store = nullptr;
    SoftwareDeviceKey* key = nullptr; // owned by the session
    std::unique_ptr<LiveSession> session;
};

template <class T>
QString failureText(const testing_support::Outcome<T>& outcome) {
    if (!outcome.error) {
        return QStringLiteral("<none>");
    }
    return describeError(outcome.error);
}
