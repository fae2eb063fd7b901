/*
 * Runs the signalling client against an in-process media server and checks the events it emits and
 * the requests the server receives. The fixture holds one virtual clock and one server, and the
 * peers of a test share them. A peer's events go into its recorder in order of arrival; a test
 * acts through the client or the server, waits for the events it expects and then checks their
 * content and order. Pings, retry waits and the join timeout follow the virtual clock, so a test
 * has to advance it to bring them about.
 */
#include "calls/livekit/LiveKitSignalClient.h"
#include "calls/livekit/QtLiveKitSignalSocket.h"

#include "core/Errors.h"
#include "dev/media/DevelopmentMediaServer.h"
#include "livekit_signal.pb.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using namespace livekit;
using namespace std::chrono_literals;
using testing_support::run;
using testing_support::waitUntil;

// The reserved .invalid domain never resolves, so a connection can succeed only because the route
// function given to the client replaces the host.
const QUrl kMediaURL(QStringLiteral("wss://media.velarin.invalid/"));
const QString kRoom = QStringLiteral("call-1");
const QString kAlice = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kBob = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");

// The events one client emitted, in order.
struct Recorder {
    QList<Event> events;

    // Keeps the order of arrival and skips other types. With Joined, ParticipantsUpdated, Joined
    // recorded, all<Joined>() has two entries and [1] is the later join, while
    // indexOf<ParticipantsUpdated>() is 1, a position in the full list.
    template <class T>
    [[nodiscard]] QList<T> all() const {
        QList<T> result;
        for (const Event& each : events) {
            if (const auto* value = std::get_if<T>(&each)) {
                result.append(*value);
            }
        }
        return result;
    }
    template <class T>
    [[nodiscard]] int count() const {
        return int(all<T>().size());
    }
    // Here n is a total since the recorder was made, not a number of new events. With one update
    // already recorded, waitFor(1) is met at once, so waiting for the next one means asking for
    // the present count plus one.
    template <class T>
    bool waitFor(int n = 1) {
        return waitUntil([&] { return count<T>() >= n; }, 5000);
    }
    // Index of the first event of type T, or -1.
    template <class T>
    [[nodiscard]] int indexOf() const {
        for (int i = 0; i < events.size(); ++i) {
            if (std::holds_alternative<T>(events[i])) {
                return i;
            }
        }
        return -1;
    }
};

struct Peer {
    std::unique_ptr<LiveKitSignalClient> client;
    Recorder recorder;
};

class LiveKitSignalClientTest : public ::testing::Test {
protected:
    // The event handler holds a plain pointer to the recorder inside the Peer, so a Peer must stay
    // at its heap address; pass the unique_ptr on, never move the Peer's contents out. The route
    // function uses the fixture's server, so a peer must not outlive the fixture.
    std::unique_ptr<Peer> makePeer(SignalOptions options = {}) {
        auto peer = std::make_unique<Peer>();
        peer->client = std::make_unique<LiveKitSignalClient>(
            clock, makeQtSignalSocket, options, [this](const QUrl& url) { return server.route(url); });
        QObject::connect(
            peer->client.get(), &LiveKitSignalClient::event, peer->client.get(),
            [recorder = &peer->recorder](const Event& event) { recorder->events.append(event); });
        return peer;
    }

    // The expiry lies 600 seconds ahead on the virtual clock, so advancing that clock uses up the
    // token's lifetime.
    QString token(const QString& identity, const QString& room = kRoom) const {
        return server.mintToken(room, identity, clock.wallNow().addSecs(600));
    }

    // Tests read the Joined event as soon as this returns, so the client has to emit it before
    // connect completes. A failed connect is recorded as a test failure but the peer is still
    // returned, because ASSERT macros need a function returning void.
    std::unique_ptr<Peer> joined(const QString& identity) {
        auto peer = makePeer();
        auto outcome = run(peer->client->connect(kMediaURL, token(identity), {}));
        EXPECT_TRUE(outcome.ok());
        return peer;
    }

    static SessionDescription sdp(const QString& type, const QString& body) {
        SessionDescription description;
        description.type = type;
        description.sdp = body;
        return description;
    }

    // Alice publishes her microphone and sends her offer with one candidate.
    void alicePublishes(Peer& alice, Peer& bob) {
        // The cid "mic-cid" comes back in the offer's msid lines, which is how the offered media
        // is tied to the track added here. Both waits come before the offer, so the track has its
        // sid and Bob has heard of it by then. A failing ASSERT leaves only this helper, not the
        // test that called it.
        alice.client->sendAddTrack(
            AddTrack{QStringLiteral("mic-cid"), QString(), TrackKind::Audio, TrackSource::Microphone});
        ASSERT_TRUE(alice.recorder.waitFor<TrackPublished>());
        ASSERT_TRUE(bob.recorder.waitFor<ParticipantsUpdated>());
        alice.client->sendOffer(
            sdp(QStringLiteral("offer"),
                QStringLiteral("v=0\r\nm=audio 9 UDP\r\na=mid:0\r\na=msid:stream mic-cid\r\n"
                               "a=ssrc:7 cname:c\r\na=ssrc:7 msid:stream mic-cid\r\n")));
        alice.client->sendCandidate(QStringLiteral("{\"candidate\":\"alice-1\"}"), SignalTarget::Publisher);
        // Once this holds, the offer and the candidate have reached the server, so a test that
        // finds nothing at Bob knows they are being held back and are not merely late.
        ASSERT_TRUE(waitUntil([&] { return server.requestCount(kAlice, QStringLiteral("trickle")) == 1; }));
    }

    // Declared before the server, which keeps its address: members are destroyed in reverse order,
    // so the clock is still there while the server goes.
    VirtualClock clock;
    devmedia::DevelopmentMediaServer server{&clock};
};

TEST_F(LiveKitSignalClientTest, JoinCarriesTheOptionsAndKeepsTheTokenOutOfTheURL) {
    auto alice = makePeer();
    // The second argument selects the resume form of the URL: false gives no "reconnect" item,
    // true adds one.
    const QUrl url = alice->client->joinURL(kMediaURL, false);
    EXPECT_EQ(url.path(), QStringLiteral("/rtc"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("auto_subscribe")), QStringLiteral("0"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("protocol")), QStringLiteral("16"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("adaptive_stream")), QStringLiteral("1"));
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("access_token")));
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("reconnect")));

    auto outcome = run(alice->client->connect(kMediaURL, token(kAlice), {}));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value->roomName, kRoom);
    EXPECT_EQ(outcome.value->local.identity, kAlice);
    EXPECT_TRUE(outcome.value->others.isEmpty());
    EXPECT_EQ(alice->client->state(), LiveKitSignalClient::State::Connected);

    // Each side learns of the other in its own way: Bob finds Alice in his join answer, while
    // Alice, who joined an empty room, gets an update about Bob.
    auto bob = joined(kBob);
    const auto bobJoined = bob->recorder.all<Joined>();
    ASSERT_EQ(bobJoined.size(), 1);
    ASSERT_EQ(bobJoined[0].info.others.size(), 1);
    EXPECT_EQ(bobJoined[0].info.others[0].identity, kAlice);
    ASSERT_TRUE(alice->recorder.waitFor<ParticipantsUpdated>());
    EXPECT_EQ(alice->recorder.all<ParticipantsUpdated>()[0].participants[0].identity, kBob);
}

// Joins the server turns down: connect fails, and the server says why.
struct RefusedJoinCase {
    const char* name;
    QUrl serverURL;
    // A function and not a finished string, because the table is built before any fixture exists;
    // the test calls it with its own server and the virtual clock's time. The reason below is the
    // server's word for the refusal, which the client's LiveError is not checked for.
    std::function<QString(const devmedia::DevelopmentMediaServer&, const QDateTime&)> token;
    SignalOptions options;
    const char* reason;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from the fixture.
class LiveKitSignalClientRefusedJoinTest : public LiveKitSignalClientTest,
                                           public ::testing::WithParamInterface<RefusedJoinCase> {};

TEST_P(LiveKitSignalClientRefusedJoinTest, FailsTheConnect) {
    auto peer = makePeer(GetParam().options);
    auto outcome =
        run(peer->client->connect(GetParam().serverURL, GetParam().token(server, clock.wallNow()), {}));
    ASSERT_NE(outcome.errorAs<LiveError>(), nullptr);
    // The whole list is compared, so a client that tried again after the first refusal would fail
    // here with a second entry.
    EXPECT_EQ(server.refusals(), QStringList{QString::fromLatin1(GetParam().reason)});
    EXPECT_EQ(server.joins(), 0);
    EXPECT_NE(peer->client->state(), LiveKitSignalClient::State::Connected);
}

SignalOptions withProtocol(int version) {
    SignalOptions options;
    options.protocolVersion = version;
    return options;
}

SignalOptions autoSubscribing() {
    SignalOptions options;
    options.autoSubscribe = true;
    return options;
}

// Each row spoils one thing and keeps the rest valid, so the expected reason can come from that
// alone. OlderProtocol, for instance, has a good token and path but asks for version 15, where the
// default options send 16.
const RefusedJoinCase kRefusedJoins[] = {
    {"ExpiredToken",
     kMediaURL,
     [](const auto& server, const QDateTime& now) {
         return server.mintToken(kRoom, kAlice, now.addSecs(-1));
     },
     {},
     "token"},
    {"TamperedToken",
     kMediaURL,
     [](const auto& server, const QDateTime& now) {
         QString token = server.mintToken(kRoom, kAlice, now.addSecs(600));
         // An 'A' becomes 'B' and any other character becomes 'A', so the token is certain to
         // differ from the minted one.
         token[token.size() - 2] = token[token.size() - 2] == u'A' ? u'B' : u'A';
         return token;
     },
     {},
     "token"},
    {"TokenOfAnotherServer",
     kMediaURL,
     [](const auto&, const QDateTime& now) {
         // Room, identity and lifetime match a good token; only the minting instance differs. A
         // token therefore counts only at the server that made it, which matters to any test with
         // a second server.
         devmedia::DevelopmentMediaServer other;
         return other.mintToken(kRoom, kAlice, now.addSecs(600));
     },
     {},
     "token"},
    {"NotAToken",
     kMediaURL,
     [](const auto&, const QDateTime&) { return QStringLiteral("abc"); },
     {},
     "token"},
    {"WrongPath",
     QUrl(QStringLiteral("wss://media.velarin.invalid/other/")),
     [](const auto& server, const QDateTime& now) {
         return server.mintToken(kRoom, kAlice, now.addSecs(600));
     },
     {},
     "path"},
    {"OlderProtocol", kMediaURL,
     [](const auto& server, const QDateTime& now) {
         return server.mintToken(kRoom, kAlice, now.addSecs(600));
     },
     withProtocol(15), "options"},
    {"AutoSubscribe", kMediaURL,
     [](const auto& server, const QDateTime& now) {
         return server.mintToken(kRoom, kAlice, now.addSecs(600));
     },
     autoSubscribing(), "options"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LiveKitSignalClientRefusedJoinTest, ::testing::ValuesIn(kRefusedJoins),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveKitSignalClientTest, OfferWaitsForTheSubscriptionThenArrivesBeforeItsCandidates) {
    auto alice = joined(kAlice);
    auto bob = joined(kBob);
    alicePublishes(*alice, *bob);

    const TrackInfo announced =
        bob->recorder.all<ParticipantsUpdated>().last().participants[0].tracks.value(0);
    EXPECT_EQ(announced.encryption, TrackEncryption::Gcm);
    EXPECT_EQ(announced.source, TrackSource::Microphone);
    // The server already has Alice's offer and candidate here, and Bob has only been told of the
    // track. Nothing of her media may reach him before he subscribes.
    EXPECT_EQ(bob->recorder.count<SubscriberOffer>(), 0);
    EXPECT_EQ(bob->recorder.count<Candidate>(), 0);

    bob->client->sendSubscription({announced.sid}, true);
    // Waits for the candidate, which should come last, so the offer must already be recorded.
    // Waiting for the offer instead would leave nothing to compare its position with.
    ASSERT_TRUE(bob->recorder.waitFor<Candidate>());
    const int offerAt = bob->recorder.indexOf<SubscriberOffer>();
    ASSERT_GE(offerAt, 0);
    EXPECT_LT(offerAt, bob->recorder.indexOf<Candidate>());
    const SubscriberOffer offer = bob->recorder.all<SubscriberOffer>()[0];
    // The server rewrites the offer on its way to Bob. Alice's "stream mic-cid" becomes her
    // participant sid, a bar and the track sid, then the track sid again, in the ssrc line as
    // well, so Bob can match the media to the announced track.
    EXPECT_TRUE(offer.offer.sdp.contains(
        QStringLiteral("a=msid:%1|%2 %2").arg(server.participantSid(kAlice), announced.sid)));
    EXPECT_TRUE(offer.offer.sdp.contains(
        QStringLiteral("a=ssrc:7 msid:%1|%2 %2").arg(server.participantSid(kAlice), announced.sid)));
    // The target is named from the receiver's side. What Alice sent for her Publisher connection
    // arrives as Subscriber, and Bob's Subscriber candidate below reaches Alice as Publisher.
    EXPECT_EQ(bob->recorder.all<Candidate>()[0].target, SignalTarget::Subscriber);
    EXPECT_EQ(bob->recorder.all<Candidate>()[0].candidateInit, QStringLiteral("{\"candidate\":\"alice-1\"}"));

    bob->client->sendAnswer(sdp(QStringLiteral("answer"), QStringLiteral("v=0\r\nbob-answer\r\n")));
    bob->client->sendCandidate(QStringLiteral("{\"candidate\":\"bob-1\"}"), SignalTarget::Subscriber);
    ASSERT_TRUE(alice->recorder.waitFor<Candidate>());
    const int answerAt = alice->recorder.indexOf<PublisherAnswer>();
    ASSERT_GE(answerAt, 0);
    EXPECT_LT(answerAt, alice->recorder.indexOf<Candidate>());
    EXPECT_EQ(alice->recorder.all<PublisherAnswer>()[0].answer.sdp, QStringLiteral("v=0\r\nbob-answer\r\n"));
    EXPECT_EQ(alice->recorder.all<Candidate>()[0].target, SignalTarget::Publisher);
    EXPECT_EQ(alice->recorder.count<InputRefused>() + bob->recorder.count<InputRefused>(), 0);
}

TEST_F(LiveKitSignalClientTest, BothSidesPublishingPairEachPublisherWithTheOtherSidesSubscriber) {
    auto alice = joined(kAlice);
    auto bob = joined(kBob);
    for (auto [self, other, cid] : {std::tuple{alice.get(), bob.get(), QStringLiteral("alice-mic")},
                                    std::tuple{bob.get(), alice.get(), QStringLiteral("bob-mic")}}) {
        // The count is taken before the track is added, because Alice may already hold the update
        // about Bob's joining. If she has one, the wait asks for two and cannot be met by the old
        // one.
        const int updates = other->recorder.count<ParticipantsUpdated>();
        self->client->sendAddTrack(AddTrack{cid, QString(), TrackKind::Audio, TrackSource::Microphone});
        ASSERT_TRUE(other->recorder.waitFor<ParticipantsUpdated>(updates + 1));
        self->client->sendOffer(
            sdp(QStringLiteral("offer"), QStringLiteral("v=0\r\na=mid:0\r\na=msid:s %1\r\n").arg(cid)));
    }
    for (Peer* each : {alice.get(), bob.get()}) {
        const auto track = each->recorder.all<ParticipantsUpdated>().last().participants[0].tracks.value(0);
        each->client->sendSubscription({track.sid}, true);
    }
    ASSERT_TRUE(alice->recorder.waitFor<SubscriberOffer>());
    ASSERT_TRUE(bob->recorder.waitFor<SubscriberOffer>());
    EXPECT_TRUE(alice->recorder.all<SubscriberOffer>()[0].offer.sdp.contains(server.participantSid(kBob)));
    EXPECT_TRUE(bob->recorder.all<SubscriberOffer>()[0].offer.sdp.contains(server.participantSid(kAlice)));

    // The answers cross: the one Alice gives as subscriber must come back to Bob as the answer to
    // his published offer, and the other way round. Their different bodies would show a mix-up.
    alice->client->sendAnswer(sdp(QStringLiteral("answer"), QStringLiteral("v=0\r\nfrom-alice\r\n")));
    bob->client->sendAnswer(sdp(QStringLiteral("answer"), QStringLiteral("v=0\r\nfrom-bob\r\n")));
    ASSERT_TRUE(alice->recorder.waitFor<PublisherAnswer>());
    ASSERT_TRUE(bob->recorder.waitFor<PublisherAnswer>());
    EXPECT_EQ(alice->recorder.all<PublisherAnswer>()[0].answer.sdp, QStringLiteral("v=0\r\nfrom-bob\r\n"));
    EXPECT_EQ(bob->recorder.all<PublisherAnswer>()[0].answer.sdp, QStringLiteral("v=0\r\nfrom-alice\r\n"));
    EXPECT_EQ(alice->recorder.count<InputRefused>() + bob->recorder.count<InputRefused>(), 0);
}

TEST_F(LiveKitSignalClientTest, ScriptedRoomsReachTheClientAsTheyAre) {
    // Set before the join, so the flag arrives inside the join answer. The change at the end of
    // the test comes as a RecordingChanged event instead.
    server.setRecording(kRoom, true);
    auto alice = joined(kAlice);
    EXPECT_TRUE(alice->recorder.all<Joined>()[0].info.recording);

    server.addParticipant(kRoom, QStringLiteral("third"));
    ASSERT_TRUE(alice->recorder.waitFor<ParticipantsUpdated>());
    EXPECT_EQ(alice->recorder.all<ParticipantsUpdated>()[0].participants[0].identity,
              QStringLiteral("third"));

    auto bob = joined(kBob);
    EXPECT_EQ(bob->recorder.all<Joined>()[0].info.others.size(), 2);
    // Must come before sendAddTrack, since it bears on the track announced next.
    server.announceNextTrackUnencrypted();
    bob->client->sendAddTrack(
        AddTrack{QStringLiteral("cam"), QString(), TrackKind::Video, TrackSource::Camera, 1280, 720});
    // Three updates are due at Alice: the scripted participant, Bob's joining and Bob's camera
    // track. Waiting for fewer could leave last() at an update without the track.
    ASSERT_TRUE(alice->recorder.waitFor<ParticipantsUpdated>(3));
    const auto updates = alice->recorder.all<ParticipantsUpdated>();
    EXPECT_EQ(updates.last().participants[0].tracks.value(0).encryption, TrackEncryption::None);
    EXPECT_EQ(updates.last().participants[0].tracks.value(0).kind, TrackKind::Video);

    server.setRecording(kRoom, false);
    ASSERT_TRUE(alice->recorder.waitFor<RecordingChanged>());
    EXPECT_FALSE(alice->recorder.all<RecordingChanged>()[0].recording);
}

TEST_F(LiveKitSignalClientTest, PingsAtTheServersIntervalAndResumesWhenPongsStop) {
    auto alice = joined(kAlice);
    clock.advance(std::chrono::seconds(devmedia::DevelopmentMediaServer::kPingInterval));
    ASSERT_TRUE(alice->recorder.waitFor<Pong>());
    EXPECT_EQ(server.requestCount(kAlice, QStringLiteral("ping")), 1);

    server.setAnswerPings(false);
    // The number of missed pongs the client puts up with is not fixed here, only that it gives up
    // within four more intervals. Each turn moves the clock by one interval and then waits until
    // the ping has arrived or the client has given up, so the clock does not run ahead of the
    // messages.
    for (int i = 0; i < 4 && alice->recorder.count<Reconnecting>() == 0; ++i) {
        const int pings = server.requestCount(kAlice, QStringLiteral("ping"));
        clock.advance(std::chrono::seconds(devmedia::DevelopmentMediaServer::kPingInterval));
        waitUntil([&] {
            return server.requestCount(kAlice, QStringLiteral("ping")) > pings ||
                   alice->recorder.count<Reconnecting>() > 0;
        });
    }
    ASSERT_EQ(alice->recorder.count<Reconnecting>(), 1);
    EXPECT_FALSE(alice->recorder.all<Reconnecting>()[0].full);
    // 300 ms of virtual time covers the wait before the first retry. The server counts a resume
    // apart from a join, so joins() stays at 1.
    clock.advance(300ms);
    ASSERT_TRUE(alice->recorder.waitFor<Resumed>());
    EXPECT_EQ(server.resumes(), 1);
    EXPECT_EQ(server.joins(), 1);
}

TEST_F(LiveKitSignalClientTest, SocketDropResumesTheSameSessionAndSendsWhatWaited) {
    auto alice = joined(kAlice);
    auto bob = joined(kBob);
    const QString sid = server.participantSid(kAlice);
    server.dropSocket(kAlice);
    ASSERT_TRUE(alice->recorder.waitFor<Reconnecting>());
    EXPECT_EQ(alice->client->state(), LiveKitSignalClient::State::Reconnecting);
    // Sent while there is no socket, so the client has to keep it. The server's count is still 0
    // here and becomes 1 only after the resume.
    alice->client->sendCandidate(QStringLiteral("{\"candidate\":\"late\"}"), SignalTarget::Subscriber);
    EXPECT_EQ(server.requestCount(kAlice, QStringLiteral("trickle")), 0);

    // The clock moves only after Reconnecting has been recorded. Moved before the client noticed
    // the drop, this step would not count towards its retry wait.
    clock.advance(300ms);
    ASSERT_TRUE(alice->recorder.waitFor<Resumed>());
    EXPECT_EQ(server.participantSid(kAlice), sid);
    EXPECT_TRUE(QUrlQuery(alice->client->joinURL(kMediaURL, true)).hasQueryItem(QStringLiteral("reconnect")));
    EXPECT_EQ(alice->recorder.count<Joined>(), 1);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(kAlice, QStringLiteral("trickle")) == 1; }));

    // Messages sent to the session while its socket was down arrive after the resume.
    server.addParticipant(kRoom, QStringLiteral("third"));
    // Bob's joining was the first update, so the second is the participant added just now, which
    // shows that the resumed socket delivers events.
    ASSERT_TRUE(alice->recorder.waitFor<ParticipantsUpdated>(2));
}

TEST_F(LiveKitSignalClientTest, StateSyncSentOnResumeGoesAheadOfWhatWaited) {
    auto alice = joined(kAlice);
    // The client is its own context object and lives in the same thread, so this handler runs
    // while Resumed is being emitted. The sync goes first only if the client emits Resumed before
    // it sends what it kept back.
    QObject::connect(alice->client.get(), &LiveKitSignalClient::event, alice->client.get(),
                     [&](const Event& event) {
                         if (std::holds_alternative<Resumed>(event)) {
                             alice->client->sendSyncState(requests::SyncState{});
                         }
                     });
    server.dropSocket(kAlice);
    ASSERT_TRUE(alice->recorder.waitFor<Reconnecting>());
    alice->client->sendMute(QStringLiteral("TR_x"), true);
    clock.advance(300ms);
    // The mute was asked for first but should arrive last, so once it is there the list of
    // requests is complete and shows the order.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(kAlice, QStringLiteral("mute")) == 1; }));
    QStringList kinds;
    for (const auto& request : server.requests()) {
        kinds.append(request.kind);
    }
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("sync"), QStringLiteral("mute")}));
}

TEST_F(LiveKitSignalClientTest, LeaveWithReconnectJoinsAfreshAsANewParticipant) {
    auto alice = joined(kAlice);
    const QString sid = server.participantSid(kAlice);
    alice->client->sendAddTrack(
        AddTrack{QStringLiteral("mic"), QString(), TrackKind::Audio, TrackSource::Microphone});
    ASSERT_TRUE(alice->recorder.waitFor<TrackPublished>());

    server.leaveWithReconnect(kAlice);
    ASSERT_TRUE(alice->recorder.waitFor<Reconnecting>());
    // value(0) gives a default Left when none was recorded, where [0] would read outside the list.
    EXPECT_EQ(alice->recorder.all<Left>().value(0).action, LeaveAction::Reconnect);
    EXPECT_TRUE(alice->recorder.all<Reconnecting>()[0].full);
    clock.advance(300ms);
    ASSERT_TRUE(alice->recorder.waitFor<Joined>(2));
    EXPECT_TRUE(alice->recorder.all<Joined>()[1].afterFullReconnect);
    // A new sid shows that the server made a new participant and did not carry the old session on.
    // The counts agree: two joins and no resume.
    EXPECT_NE(server.participantSid(kAlice), sid);
    EXPECT_EQ(server.resumes(), 0);
    EXPECT_EQ(server.joins(), 2);
}

TEST_F(LiveKitSignalClientTest, RefusedResumeFallsBackToAFullReconnect) {
    auto alice = joined(kAlice);
    server.setRefuseResume(true);
    server.dropSocket(kAlice);
    ASSERT_TRUE(alice->recorder.waitFor<Reconnecting>());
    clock.advance(300ms);
    // The refused resume leads to a second Reconnecting, now with full set. The clock is advanced
    // again only after that event, because the full attempt has a wait of its own, for which the
    // test allows 600 ms.
    ASSERT_TRUE(alice->recorder.waitFor<Reconnecting>(2));
    const auto reconnecting = alice->recorder.all<Reconnecting>();
    EXPECT_FALSE(reconnecting[0].full);
    EXPECT_TRUE(reconnecting[1].full);
    clock.advance(600ms);
    ASSERT_TRUE(alice->recorder.waitFor<Joined>(2));
    EXPECT_TRUE(alice->recorder.all<Joined>()[1].afterFullReconnect);
    // Only the resume was turned down; the fresh join that followed met no refusal.
    EXPECT_EQ(server.refusals(), QStringList{QStringLiteral("resume")});
}

TEST_F(LiveKitSignalClientTest, GoneServerEndsInDisconnectedAfterTheLastAttempt) {
    SignalOptions options;
    options.reconnectAttempts = 3;
    auto alice = makePeer(options);
    {
        // Lives only for this block. Its end takes the server away from a client that has already
        // joined, and that loss starts the reconnecting.
        devmedia::DevelopmentMediaServer gone(&clock);
        // The route outlives the server: it keeps only the port, where nobody listens afterwards.
        alice->client = std::make_unique<LiveKitSignalClient>(clock, makeQtSignalSocket, options,
                                                              [port = gone.port()](QUrl url) {
                                                                  url.setScheme(QStringLiteral("ws"));
                                                                  url.setHost(QStringLiteral("127.0.0.1"));
                                                                  url.setPort(port);
                                                                  return url;
                                                              });
        // Replacing the client destroyed the first one together with its handler, so the new
        // client has to be tied to the recorder again.
        QObject::connect(
            alice->client.get(), &LiveKitSignalClient::event, alice->client.get(),
            [recorder = &alice->recorder](const Event& event) { recorder->events.append(event); });
        // The token comes from this server and not from the fixture's, as a server refuses tokens
        // minted by another instance.
        ASSERT_TRUE(run(alice->client->connect(
                            kMediaURL, gone.mintToken(kRoom, kAlice, clock.wallNow().addSecs(60)), {}))
                        .ok());
    }
    ASSERT_TRUE(alice->recorder.waitFor<Reconnecting>());
    // Gives three attempts and their waits up to 20 virtual seconds, in steps of one. The short
    // wait after each step lets a failed connection be reported before the clock moves on, and the
    // loop stops as soon as Disconnected arrives.
    for (int i = 0; i < 20 && alice->recorder.count<Disconnected>() == 0; ++i) {
        clock.advance(1s);
        waitUntil([&] { return alice->recorder.count<Disconnected>() > 0; }, 200);
    }
    ASSERT_EQ(alice->recorder.count<Disconnected>(), 1);
    EXPECT_EQ(alice->recorder.all<Disconnected>()[0].reason,
              QStringLiteral("Соединение с медиасервером потеряно."));
    EXPECT_EQ(alice->client->state(), LiveKitSignalClient::State::Closed);
}

TEST_F(LiveKitSignalClientTest, BadMessagesAreDroppedAndTheSessionGoesOn) {
    namespace pb = velarin::livekit;
    auto alice = joined(kAlice);
    auto bob = joined(kBob);
    alicePublishes(*alice, *bob);

    pb::SignalResponse offer;
    offer.mutable_offer()->set_type("offer");
    // TR_never was not in any update sent to Bob, so the offer is well formed but names a track he
    // has not heard of.
    offer.mutable_offer()->set_sdp("v=0\r\na=msid:PA_x|TR_never TR_never\r\n");
    const QByteArray unannounced = QByteArray::fromStdString(offer.SerializeAsString());
    server.sendRaw(kBob, unannounced);
    // Cutting the message in half leaves a length prefix that promises more bytes than follow, so
    // protobuf cannot parse it.
    server.sendRaw(kBob, unannounced.left(unannounced.size() / 2));
    ASSERT_TRUE(bob->recorder.waitFor<InputRefused>(2));
    const auto refused = bob->recorder.all<InputRefused>();
    EXPECT_EQ(refused[0].reason, Refusal::UnannouncedTrack);
    EXPECT_EQ(refused[1].reason, Refusal::Malformed);
    EXPECT_EQ(bob->recorder.count<SubscriberOffer>(), 0);

    // The proof that the session goes on: Bob subscribes to Alice's real track, and its offer
    // still gets through after the two bad messages.
    bob->client->sendSubscription(
        {bob->recorder.all<ParticipantsUpdated>().last().participants[0].tracks[0].sid}, true);
    ASSERT_TRUE(bob->recorder.waitFor<SubscriberOffer>());
    EXPECT_EQ(bob->client->state(), LiveKitSignalClient::State::Connected);
}

TEST_F(LiveKitSignalClientTest, ServerLeaveEndsTheConnectionAndCloseSendsALeave) {
    auto alice = joined(kAlice);
    auto bob = joined(kBob);
    bob->client->close();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(kBob, QStringLiteral("leave")) == 1; }));
    // The first update was Bob's joining, the second is his leaving. Bob himself gets no
    // Disconnected event, since he closed the connection on his own account.
    ASSERT_TRUE(alice->recorder.waitFor<ParticipantsUpdated>(2));
    EXPECT_TRUE(alice->recorder.all<ParticipantsUpdated>().last().participants[0].disconnected);
    EXPECT_EQ(bob->recorder.count<Disconnected>(), 0);

    // A leave with DISCONNECT ends the session for good: the client closes without trying to
    // reconnect, unlike after a leave that asks for a reconnect.
    velarin::livekit::SignalResponse leave;
    leave.mutable_leave()->set_action(velarin::livekit::LeaveRequest::DISCONNECT);
    server.sendRaw(kAlice, QByteArray::fromStdString(leave.SerializeAsString()));
    ASSERT_TRUE(alice->recorder.waitFor<Disconnected>());
    EXPECT_EQ(alice->recorder.count<Reconnecting>(), 0);
    EXPECT_EQ(alice->client->state(), LiveKitSignalClient::State::Closed);
}

TEST_F(LiveKitSignalClientTest, ServerThatNeverAnswersTheJoinTimesOutOnTheClientsClock) {
    // Listens but never replies, so the connection opens and the join then hangs until the client
    // gives up.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    LiveKitSignalClient client(clock, makeQtSignalSocket, {}, [port = silent.serverPort()](QUrl url) {
        url.setScheme(QStringLiteral("ws"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(port);
        return url;
    });
    auto outcome = testing_support::start(client.connect(kMediaURL, token(kAlice), {}));
    // The clock may move only once the client has really connected; otherwise the steps below
    // could pass before its wait has begun.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    // Nine seconds must not end the wait and the tenth must, so the limit lies above 9 and at most
    // at 10 virtual seconds. Processing events in between gives a timeout that fires too early the
    // chance to show.
    clock.advance(9s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome->finished);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    ASSERT_NE(outcome->errorAs<LiveError>(), nullptr);
    EXPECT_EQ(outcome->errorAs<LiveError>()->message(), QStringLiteral("Медиасервер не ответил вовремя."));
}

TEST_F(LiveKitSignalClientTest, StoppedConnectEndsWithCancellationAndClosesTheSocket) {
    auto alice = makePeer();
    std::stop_source stop;
    // start leaves the connect pending where run would wait for its end, so the stop request meets
    // it halfway.
    auto outcome = testing_support::start(alice->client->connect(kMediaURL, token(kAlice), stop.get_token()));
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_NE(outcome->errorAs<CancellationError>(), nullptr);
    // Goes past the 10-second join timeout, so a timer or a late join answer left over from the
    // stopped connect would have its chance to act before the check for Joined.
    clock.advance(11s);
    QCoreApplication::processEvents();
    EXPECT_EQ(alice->recorder.count<Joined>(), 0);
}

} // namespace
