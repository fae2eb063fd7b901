#include "CallServiceScenario.h"
#include "RoomCallFixture.h"

#include "support/PostedEvents.h"

#include <chrono>
#include <string>

namespace {

using namespace room_test;
using namespace std::chrono_literals;
using devservice::DevelopmentCallService;
using testing_support::waitUntil;

// One computer's call media: the product's media session over its own room clients and engine.
struct RoomMedia {
    std::shared_ptr<SignalSockets> sockets = std::make_shared<SignalSockets>();
    std::shared_ptr<RecordingRoomFactory> rooms;

    // The room its session joined last, while it lives.
    [[nodiscard]] std::shared_ptr<RoomClient> room() const { return rooms->last.lock(); }
};

struct PeerGoneCase {
    const char* name;
    // Bob's program is gone without a word (crashed, its network lost), and the media server forgets
    // him when his socket breaks; otherwise he hangs up.
    bool vanishes;
    CallState::TerminalReason::Kind kind;
    std::optional<QString> error;
};

// Bob calls Alice over the development service; each computer's call service joins the development
// media server's room with real media.
class RoomCallServiceTest : public CallServiceScenario, public ::testing::WithParamInterface<PeerGoneCase> {
protected:
    RoomCallServiceTest() {
        calls.setJoinTokenIssuer(
            [this](const QString& room, const QString& deviceID, const QDateTime& until) {
                return server.mintToken(room, deviceID, until);
            });
    }

    CallComputer& computer(ChatStoreClient& c, RoomMedia& media, double sendHz) {
        media.rooms = std::make_shared<RecordingRoomFactory>(
            makeRoomClients(clock, server, sendHz, std::make_shared<ToneDetector>(sendHz), media.sockets));
        return callComputer(c, nullptr, std::make_unique<LiveKitCallMediaSession>(clock, media.rooms));
    }

    devmedia::DevelopmentMediaServer server{&clock};
    RoomMedia alicesMedia;
    RoomMedia bobsMedia;
};

TEST_P(RoomCallServiceTest, APeerThatHangsUpEndsTheCallAndOneThatVanishesDisconnectsIt) {
    ChatStoreClient& alices = client(alice);
    ready(alices);
    ChatStoreClient& bobs = client(bob);
    ready(bobs);
    a1 = &computer(alices, alicesMedia, 440);
    b = &computer(bobs, bobsMedia, 660);
    for (CallComputer* each : {a1, b}) {
        ASSERT_NO_FATAL_FAILURE(listen(*each));
    }
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, CallState::Media::Audio));
    const auto answering = testing_support::start(a1->service->accept());
    ASSERT_TRUE(waitUntil([&] { return connectedAt(a1->state()) && connectedAt(b->state()); }, kMediaWaitMs))
        << testing::PrintToString(a1->state()) << "\n"
        << testing::PrintToString(b->state());

    if (GetParam().vanishes) {
        server.setRefuseResume(true);
        bobsMedia.sockets->vanish();
    } else {
        const auto hangingUp = testing_support::start(b->service->end());
        ASSERT_TRUE(waitUntil([&] { return hangingUp->finished; }, kMediaWaitMs));
    }
    // Alice's room sees Bob go; the call waits a while for the service's end of it.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto room = alicesMedia.room();
            return !room || room->remoteParticipants().isEmpty();
        },
        kMediaWaitMs));
    testing_support::runPosted();
    clock.advance(CallService::kPeerLeftGrace - 1s);
    testing_support::runPosted();
    if (GetParam().vanishes) {
        EXPECT_TRUE(a1->state().isActive()) << "no end is heard of before the grace runs out";
    }
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return a1->state().is<CallState::Terminal>(); }, kMediaWaitMs));
    EXPECT_EQ(terminalKind(a1->state()), GetParam().kind);
    EXPECT_EQ(a1->state().error, GetParam().error);
    // Whoever told it, the service's call is over, and so is Bob's.
    ASSERT_TRUE(waitUntil([&] { return b->state().is<CallState::Terminal>(); }, kMediaWaitMs));
    EXPECT_EQ(calls.call(serverCallID())->state, DevelopmentCallService::State::Ended);
    EXPECT_EQ(server.requestCount(canonicalUuid(b->identity().deviceID), QStringLiteral("leave")),
              GetParam().vanishes ? 0 : 1);
}

const PeerGoneCase kPeerGoneCases[] = {
    {"HangsUp", false, CallState::TerminalReason::Kind::Ended, std::nullopt},
    {"Vanishes", true, CallState::TerminalReason::Kind::Failed, QStringLiteral("Собеседник отключился.")},
};

INSTANTIATE_TEST_SUITE_P(Peers, RoomCallServiceTest, ::testing::ValuesIn(kPeerGoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
