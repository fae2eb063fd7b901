/*
 * Builds a live session whose clock, credential store, device key, authorizer, defaults and
 * network are test doubles that the fixture keeps a handle on. make() wires them up and hands the
 * session to the test; signedIn() goes further, restoring from a stored token and then emptying
 * the fake's request log. The peer reads and sets the session's internal state directly, and
 * errorText turns a failed outcome into text a test can compare.
 */
#pragma once

#include "live/LiveSession.h"

#include "core/Errors.h"
#include "net/HttpSession.h"

#include "support/Coro.h"
#include "support/DevelopmentChatBindingService.h"
#include "support/DevelopmentService.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryUserDefaults.h"
#include "support/SessionDoubles.h"
#include "support/DevelopmentNetwork.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

// Reaches the chat binding's state and its random source, which only the session itself sets.
class LiveSessionChatTestPeer {
public:
    static void setChatBinding(LiveSession& s, std::optional<QString> binding) {
        s.m_chatBinding = std::move(binding);
    }
    static void setRandomFill(LiveSession& s, LiveSession::RandomFill fill) { s.m_chatBindingRandom = fill; }
    static bool refreshLoopRunning(const LiveSession& s) { return s.m_chatRefreshTask.isRunning(); }
    static void invalidate(LiveSession& s) { s.invalidateSession(); }
    static void setToken(LiveSession& s, QString token) { s.setToken(std::move(token)); }
};

// errorAs gives null when the outcome holds no error of type E; the fixed fallback text then makes
// a comparison fail readably instead of dereferencing null.
template <class E, class T>
QString errorText(const testing_support::Outcome<T>& outcome) {
    const E* e = outcome.template errorAs<E>();
    return e ? e->description() : QStringLiteral("<other>");
}

// A session of one profile over the fake service, with the chat routes served by `chat`.
class ChatSessionFixture : public ::testing::Test {
protected:
    using Peer = LiveSessionChatTestPeer;

    LiveSession& make() {
        auto storeOwned = std::make_unique<InMemoryCredentialStore>();
        // The plain pointer is taken before ownership moves into the dependencies, so a test can
        // still change the store the session uses.
        store = storeOwned.get();
        auto network = std::make_unique<testing_support::DevelopmentNetwork>(LiveSession::origin(), fake);
        networking = std::make_shared<HttpSession>(clock, std::move(network));
        LiveSession::Dependencies deps;
        deps.clock = &clock;
        deps.credentialStore = std::move(storeOwned);
        deps.deviceKey = std::make_unique<FakeDeviceKey>(deviceKey);
        deps.authorizer = std::make_unique<FakeWebAuthorizer>(authorizer);
        deps.networking = networking;
        deps.defaults = &defaults;
        session = std::make_unique<LiveSession>(
            QUuid::fromString(QStringLiteral("6f1c1d2e-3b4a-4c5d-9e8f-0a1b2c3d4e5f")), std::move(deps));
        return *session;
    }

    // Signed in with `token` and the fake's account data loaded; no request recorded yet.
    LiveSession& signedIn(const QString& token = QStringLiteral("tok-1")) {
        LiveSession& s = make();
        // The token has to be in the store before restore() runs, since that is where the session
        // finds it.
        store->setToken(token);
        EXPECT_TRUE(testing_support::run(s.restore()).ok());
        EXPECT_TRUE(s.snapshot().has_value());
        // Restoring has already sent requests; clearing them lets a test count from its own first
        // one.
        fake.clearRequests();
        return s;
    }

    VirtualClock clock;
    testing_support::DevelopmentService fake;
    testing_support::DevelopmentChatBindingService chat{fake};
    InMemoryUserDefaults defaults;
    InMemoryCredentialStore* store = nullptr;
    std::shared_ptr<HttpSession> networking;
    std::shared_ptr<FakeDeviceKey::State> deviceKey = std::make_shared<FakeDeviceKey::State>();
    std::shared_ptr<FakeWebAuthorizer::State> authorizer = std::make_shared<FakeWebAuthorizer::State>();
    // Declared last, so it is destroyed first, while the clock and defaults it was given by
    // address still exist.
    std::unique_ptr<LiveSession> session;
};
