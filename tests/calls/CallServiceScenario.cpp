/*
 * Builds the computers that the call tests run on and takes them down again. Each computer has a
 * real CallService over the HTTP transport of a chat session, its own bus, arbiter and
 * application, and mocks for media and permissions unless the test brings its own. The helpers
 * follow the usual course of a test: set the computers up, let them listen, place a call and wait
 * until the other side rings. All of them share one clock and one fake service, and waiting goes
 * through settle, which runs the event loop.
 */
#include "CallServiceScenario.h"

#include "calls/HTTPCallTransport.h"
#include "calls/VerifiedChatCallKeyProvider.h"

#include "support/Coro.h"

#include <algorithm>

CallServiceScenario::CallServiceScenario() {
    // The fake service reads the same clock as the computers, so advancing it moves both sides
    // together.
    calls.setClock(&clock);
    // Grants name the media server the build is configured with.
    calls.setMediaURL(HTTPCallTransport::configuredMediaServerURL().toString());
}

// Call services end before the stores and sessions they use (the fixture's destructor), and only once
// nothing of theirs is in flight: a request still out would hold its session, and with it the
// connection that reads the clock, past the fixture.
void CallServiceScenario::TearDown() {
    // All loops are told to stop before any waiting starts, so no computer sends new reads while
    // another one winds down.
    for (CallComputer& computer : computers) {
        computer.service->stopListeningForLogout();
    }
    const bool quiet = testing_support::waitUntil([&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& c) { return c->networking->requestsInFlight() == 0; });
    });
    // Not fatal, so the services are taken down even when a request hangs.
    EXPECT_TRUE(quiet) << "requests still in flight at the end";
    // The services hold plain pointers to the arbiter, bus and application of their computer, so
    // they go first, while those still exist.
    for (CallComputer& computer : computers) {
        computer.service.reset();
    }
    computers.clear();
}

// A null argument stands for a mock. Only then are computer.media and computer.permissions set; a
// test that passes its own object has to keep its own pointer to it.
CallComputer& CallServiceScenario::callComputer(ChatStoreClient& c,
                                                std::unique_ptr<CallPermissionControlling> permissions,
                                                std::unique_ptr<CallMediaSession> media) {
    // The callbacks below and the pointers a1, a2 and b refer to this element, so the container
    // must not move its elements when it grows.
    CallComputer& computer = computers.emplace_back();
    computer.client = &c;
    computer.arbiter = std::make_unique<CallMediaArbiter>(clock);
    // A plain pointer captured by the transport and the clock offset; the session belongs to the
    // client and has to outlive the service.
    LiveSession* session = c.session.get();
    auto transport = std::make_unique<HTTPCallTransport>(
        [session](QString path, QByteArray method, std::optional<QByteArray> body, std::stop_token stop) {
            return session->callsJSON(std::move(path), std::move(method), std::move(body), stop);
        },
        [session](QString path, std::optional<QString> lastEventID, std::stop_token stop) {
            return session->callsSSE(std::move(path), std::move(lastEventID), stop);
        },
        clock);
    if (!media) {
        auto mock = std::make_unique<MockCallMediaSession>();
        // Taken before ownership passes to the service, and valid for as long as the service
        // lives.
        computer.media = mock.get();
        media = std::move(mock);
    }
    if (!permissions) {
        auto mock = std::make_unique<MockCallPermissionController>();
        computer.permissions = mock.get();
        permissions = std::move(mock);
    }
    CallService::Environment environment;
    environment.clock = &clock;
    environment.arbiter = computer.arbiter.get();
    environment.bus = &computer.bus;
    environment.application = &computer.application;
    environment.serviceClockOffset = [session] { return session->serviceClockOffset(); };
    computer.service = std::make_unique<CallService>(
        std::move(transport), std::make_unique<VerifiedChatCallKeyProvider>(*c.store), std::move(media),
        std::move(permissions), [](const QUuid&) { return std::optional<QString>(); },
        [&computer](IncomingCallInvite invite) -> QCoro::Task<void> {
            computer.notified.append(std::move(invite));
            co_return;
        },
        std::move(environment));
    QObject::connect(&computer.bus, &CallNotificationBus::velarinCallMediaWillStart,
                     [&computer](const QUuid& id) { computer.mediaWillStart.append(id); });
    QObject::connect(&computer.bus, &CallNotificationBus::velarinCallMediaDidEnd,
                     [&computer](const QUuid& id) { computer.mediaDidEnd.append(id); });
    return computer;
}

void CallServiceScenario::listen(CallComputer& computer) {
    const QString account = computer.client->accountID.toString(QUuid::WithoutBraces);
    // Counted before the start, since the reads of one account add up: Alice's first computer goes
    // from 0 to 1, her second from 1 to 2. The service must not be listening yet, or the count
    // would never rise.
    const int parked = calls.feed().waiting(account);
    computer.service->startListening();
    settle([&] { return calls.feed().waiting(account) == parked + 1; }, "the feed read parks at the head");
}

void CallServiceScenario::setUpComputers() {
    ChatStoreClient& alices = client(alice);
    // Alice's first computer is made ready before the second is derived from it.
    ready(alices);
    ChatStoreClient& alicesSecond = secondDevice(alices);
    ChatStoreClient& bobs = client(bob);
    ready(bobs);
    a1 = &callComputer(alices);
    a2 = &callComputer(alicesSecond);
    b = &callComputer(bobs);
    // One after the other, because listen recognises its own read by the account's count.
    for (CallComputer* computer : {a1, a2, b}) {
        listen(*computer);
    }
}

void CallServiceScenario::placeCall(CallComputer& caller, CallComputer& callee, CallState::Media media,
                                    const QList<CallComputer*>& alsoRinging) {
    const auto placing = testing_support::start(
        caller.service->startOutgoing(callee.client->accountID, QStringLiteral("Алиса"), media));
    settle([&] { return placing->finished; }, "the start request is answered");
    // The start request is answered by now, so the caller must already be ringing; no further wait
    // is needed.
    EXPECT_TRUE(caller.state().is<CallState::OutgoingRinging>()) << testing::PrintToString(caller.state());
    QList<CallComputer*> ringing = alsoRinging;
    ringing.prepend(&callee);
    // Each computer learns of the call through its own feed read, so each one is awaited.
    for (CallComputer* computer : ringing) {
        settle([&] { return computer->state().is<CallState::IncomingRinging>(); }, "the callee rings");
    }
}

void CallServiceScenario::settle(const std::function<bool()>& done, const char* what) {
    // A timeout is recorded but does not stop the test, so a value that depends on the wait still
    // has to be checked before it is used.
    EXPECT_TRUE(testing_support::waitUntil(done)) << what;
}

// Returns the first call the service knows, which is enough for tests that place one; without a
// call the id is empty.
QString CallServiceScenario::serverCallID() const {
    const auto placed = calls.calls();
    return placed.isEmpty() ? QString() : placed.first().id;
}
