/*
 * Follows the ICE servers from the media server's answers into the publishing and the subscribing
 * transport. One test makes a whole call between two sides and checks that sound flows both ways
 * with the servers in place. The other drives a bare room client, so that it can add a server
 * through the connect options, and then breaks its socket twice to see what a resume does to the
 * list. In both, the server's list is set before the join or the break whose answer has to carry
 * it.
 */
#include "RoomCallFixture.h"

#include "calls/rtc/RtcPeer.h"

#include <QSignalSpy>

// The STUN and TURN servers the media server hands out reach both transports, ahead of the ones the
// connect options add, and a call through them still connects.
namespace {

using namespace room_test;
using testing_support::waitUntil;

const devmedia::DevelopmentMediaServer::IceServer kStun{{QStringLiteral("stun:127.0.0.1:3478")}, {}, {}};
// One entry with two URLs and a single login; it must come through as one server, not be split by
// URL.
const devmedia::DevelopmentMediaServer::IceServer kTurn{{QStringLiteral("turn:127.0.0.1:3478?transport=udp"),
                                                         QStringLiteral("turn:127.0.0.1:3478?transport=tcp")},
                                                        QStringLiteral("room-user"),
                                                        QStringLiteral("room-secret")};
const devmedia::DevelopmentMediaServer::IceServer kOtherTurn{
    {QStringLiteral("turns:127.0.0.1:5349")}, QStringLiteral("later-user"), QStringLiteral("later-secret")};

// Brings an entry into the form the client reports, field by field, so that whole lists can be
// compared, order included.
RtcIceServer rtc(const devmedia::DevelopmentMediaServer::IceServer& server) {
    return RtcIceServer{server.urls, server.username, server.credential};
}

class RoomIceServersTest : public RoomCallFixture {
protected:
    void TearDown() override {
        for (Side* side : {alice.get(), bob.get()}) {
            // Runs after the second test too, where neither side has joined, so leaving has to
            // work on a side that is not in a call.
            leave(*side);
        }
    }

    std::unique_ptr<Side> alice = makeSide(kAliceDevice, kBobDevice, 440, 660);
    std::unique_ptr<Side> bob = makeSide(kBobDevice, kAliceDevice, 660, 440);
};

TEST_F(RoomIceServersTest, BothTransportsGatherThroughTheServersAndTheCallConnects) {
    server.setIceServers({kStun, kTurn});
    join(*alice, key('k'));
    join(*bob, key('k'));
    ASSERT_TRUE(waitUntil([&] { return alice->ready() && bob->ready(); }, kMediaWaitMs))
        << "alice ready " << alice->ready() << ", bob ready " << bob->ready();
    // Being ready is not enough: each side must also have detected 30 blocks of the other's tone,
    // which shows that media really passes.
    ASSERT_TRUE(
        waitUntil([&] { return alice->detector->toneBlocks() >= 30 && bob->detector->toneBlocks() >= 30; },
                  kMediaWaitMs));
    for (const Side* side : {alice.get(), bob.get()}) {
        const auto room = side->room();
        ASSERT_TRUE(room);
        const QList<RtcIceServer> expected{rtc(kStun), rtc(kTurn)};
        EXPECT_EQ(room->publisherIceServers(), expected);
        EXPECT_EQ(room->subscriberIceServers(), expected);
    }
}

TEST_F(RoomIceServersTest, TheServersComeBeforeTheOptionsOnesAndAResumeAnswerReplacesThem) {
    server.setIceServers({kTurn});
    const auto room = alice->rooms->makeRoom(RoomOptions{});
    // The ICE lists can be read on the concrete client, not through the room interface, hence the
    // cast.
    auto* client = dynamic_cast<LiveKitRoomClient*>(room.get());
    ASSERT_NE(client, nullptr);
    RoomConnectOptions options;
    options.autoSubscribe = false;
    options.reconnectAttempts = 3;
    options.reconnectAttemptDelay = std::chrono::milliseconds(300);
    options.iceServers = {QStringLiteral("stun:127.0.0.1:19302")};
    // The options give a bare URL, which becomes an entry of its own without a login.
    const RtcIceServer own{{QStringLiteral("stun:127.0.0.1:19302")}, {}, {}};
    ASSERT_TRUE(testing_support::run(client->connect(server.route(kMediaURL).toString(),
                                                     server.mintToken(kRoom, QStringLiteral("solo"),
                                                                      clock.wallNow().addSecs(600)),
                                                     options))
                    .ok());
    EXPECT_EQ(client->publisherIceServers(), (QList<RtcIceServer>{rtc(kTurn), own}));
    EXPECT_EQ(client->subscriberIceServers(), (QList<RtcIceServer>{rtc(kTurn), own}));

    // A resume answer with servers replaces the join's.
    QSignalSpy resumed(client, &RoomClient::reconnectCompleted);
    server.setIceServers({kStun, kOtherTurn});
    server.dropSocket(QStringLiteral("solo"));
    // Each poll moves the test clock on by 100 ms, so the 300 ms delay between attempts passes
    // without a real wait of that length.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(std::chrono::milliseconds(100));
        return resumed.count() > 0;
    }));
    // Shows that the connection was resumed; after a fresh join the new list would prove nothing
    // about resume answers.
    EXPECT_EQ(server.resumes(), 1);
    // The join's TURN entry is gone rather than merged with the new ones, and the options' own
    // server is still last.
    const QList<RtcIceServer> replaced{rtc(kStun), rtc(kOtherTurn), own};
    EXPECT_EQ(client->publisherIceServers(), replaced);
    EXPECT_EQ(client->subscriberIceServers(), replaced);

    // One without any keeps them.
    QSignalSpy resumedAgain(client, &RoomClient::reconnectCompleted);
    // An empty list in the answer means no change, so the list checked below is the one from the
    // first resume.
    server.setIceServers({});
    server.dropSocket(QStringLiteral("solo"));
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(std::chrono::milliseconds(100));
        return resumedAgain.count() > 0;
    }));
    EXPECT_EQ(client->publisherIceServers(), replaced);
    (void)testing_support::run(client->disconnect());
}

} // namespace
