#pragma once

#include "core/Errors.h"
#include "dev/service/DevelopmentAccountService.h"
#include "dev/service/DevelopmentService.h"
#include "dev/service/DevelopmentNetwork.h"
#include "live/LiveSession.h"
#include "net/HttpSession.h"

#include "support/Coro.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryUserDefaults.h"
#include "support/SessionDoubles.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>

// Several signed-in clients, one per account, against the development account service with its
// rules enforced. Machines here have no owner check, so every action is confirmed in the service's
// browser page, as the account that started it.
class DevServiceFixture : public ::testing::Test {
protected:
    using Account = devservice::DevelopmentAccountService::Account;

    DevServiceFixture() {
        accounts.setClock(&clock);
        anna = accounts.addAccount(QStringLiteral("Анна"), QStringLiteral("admin"));
        boris = accounts.addAccount(QStringLiteral("Борис"));
        vera = accounts.addAccount(QStringLiteral("Вера"));
    }

    // A client signed in earlier as `accountID`, its account data loaded.
    LiveSession& client(const QString& accountID) { return clientOf(fake, accounts, accountID); }

    // The same against another service.
    LiveSession& clientOf(devservice::DevelopmentService& server,
                          devservice::DevelopmentAccountService& service, const QString& accountID) {
        Client& c = m_clients.emplace_back();
        auto store = std::make_unique<InMemoryCredentialStore>(service.issueToken(accountID));
        auto keyState = std::make_shared<FakeDeviceKey::State>();
        keyState->biometryAvailable = false;
        auto authorizer = std::make_shared<FakeWebAuthorizer::State>();
        authorizer->autoConfirm = service.confirmingAs(accountID);
        LiveSession::Dependencies deps;
        deps.clock = &clock;
        deps.credentialStore = std::move(store);
        deps.deviceKey = std::make_unique<FakeDeviceKey>(keyState);
        deps.authorizer = std::make_unique<FakeWebAuthorizer>(authorizer);
        deps.networking = std::make_shared<HttpSession>(
            clock, std::make_unique<devservice::DevelopmentNetwork>(LiveSession::origin(), server));
        deps.defaults = &c.defaults;
        c.session = std::make_unique<LiveSession>(QUuid::createUuid(), std::move(deps));
        EXPECT_TRUE(testing_support::run(c.session->restore()).ok());
        EXPECT_TRUE(c.session->snapshot().has_value());
        return *c.session;
    }

    // Ends the clients before the services they talk to.
    // The sessions go first; the resumptions their cancelled waits post run before the test ends,
    // so no suspended frame outlives it.
    void TearDown() override {
        m_clients.clear();
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }

    // Runs a signed action; its result, or the refusal's text.
    struct ActionOutcome {
        std::optional<LiveActionResult> result;
        QString refusal;
    };
    static ActionOutcome act(LiveSession& session, const QString& kind, const QJsonObject& data) {
        auto outcome = testing_support::run(session.action(kind, data));
        if (outcome.ok()) {
            return {outcome.value, {}};
        }
        return {std::nullopt, outcome.error ? describeError(outcome.error) : QStringLiteral("<unfinished>")};
    }

    static QJsonObject data(std::initializer_list<std::pair<QString, QJsonValue>> items) {
        QJsonObject out;
        for (const auto& [key, value] : items) {
            out.insert(key, value);
        }
        return out;
    }

    VirtualClock clock;
    devservice::DevelopmentService fake;
    devservice::DevelopmentAccountService accounts{fake};
    Account anna;
    Account boris;
    Account vera;

private:
    struct Client {
        InMemoryUserDefaults defaults;
        std::unique_ptr<LiveSession> session;
    };
    std::deque<Client> m_clients;
};
