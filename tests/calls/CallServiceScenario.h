#pragma once

#include "calls/CallMediaArbiter.h"
#include "calls/CallNotificationBus.h"
#include "calls/CallService.h"

#include "dev/service/DevelopmentCallService.h"

#include "calls/core/CallStatePrinters.h"
#include "ChatStoreFixture.h"
#include "FakeCallApplicationState.h"
#include "MockCallMediaSession.h"
#include "MockCallPermissionController.h"

#include <QList>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>

// One computer as its user sees calls: a call service over its session (real HTTP to the fake
// service) and chat store, with stand-in media, permissions and application, and the process-wide
// parts of its own process (arbiter, bus). It records what the service announces.
struct CallComputer {
    ChatStoreClient* client = nullptr;
    std::unique_ptr<CallMediaArbiter> arbiter;
    CallNotificationBus bus;
    FakeCallApplicationState application;
    std::unique_ptr<CallService> service;
    MockCallMediaSession* media = nullptr;               // owned by the service; none when replaced
    MockCallPermissionController* permissions = nullptr; // owned by the service; none when replaced
    QList<IncomingCallInvite> notified;
    QList<QUuid> mediaWillStart;
    QList<QUuid> mediaDidEnd;

    [[nodiscard]] CallLocalIdentity identity() const { return service->keyProvider().localIdentity(); }
    [[nodiscard]] const CallState& state() const { return service->state(); }
};

// Bob calls Alice, who has two computers, over one fake service in virtual time. Every computer
// listens as its tab would; the test drives the clock and the users' actions.
//
//   setUpComputers();                     // a1, a2 (Alice), b (Bob), all listening at the head
//   placeCall(b, a1, Media::Audio);       // b rings out, both of Alice's computers ring
class CallServiceScenario : public ChatStoreFixture {
protected:
    CallServiceScenario();
    void TearDown() override;

    // A computer of that client's account with its call service built, not yet listening; the mock
    // permissions and media session unless others are given.
    CallComputer& callComputer(ChatStoreClient& c,
                               std::unique_ptr<CallPermissionControlling> permissions = nullptr,
                               std::unique_ptr<CallMediaSession> media = nullptr);
    // Starts listening and waits until its first feed read is parked at the head of its feed.
    void listen(CallComputer& computer);
    // Alice's two computers and Bob's, each listening.
    void setUpComputers();

    // Starts the call from `caller` to `callee`'s account and waits until every listening computer
    // of the callee rings.
    void placeCall(CallComputer& caller, CallComputer& callee, CallState::Media media,
                   const QList<CallComputer*>& alsoRinging = {});
    // Waits (processing events, virtual time still) until `done`, failing the test otherwise.
    static void settle(const std::function<bool()>& done, const char* what);
    // The server's id of the one call placed so far.
    [[nodiscard]] QString serverCallID() const;

    devservice::DevelopmentCallService calls{fake, accounts, chat};
    std::deque<CallComputer> computers;
    CallComputer* a1 = nullptr;
    CallComputer* a2 = nullptr;
    CallComputer* b = nullptr;
};

// The start time of a connected call; none in any other phase.
[[nodiscard]] inline std::optional<QDateTime> connectedAt(const CallState& state) {
    const auto* connected = std::get_if<CallState::Connected>(&state.phase);
    return connected ? std::optional(connected->startedAt) : std::nullopt;
}

// Why a terminal call ended; -1 for a call that is not terminal.
[[nodiscard]] inline CallState::TerminalReason::Kind terminalKind(const CallState& state) {
    const auto* terminal = std::get_if<CallState::Terminal>(&state.phase);
    return terminal ? terminal->reason.kind : CallState::TerminalReason::Kind(-1);
}
