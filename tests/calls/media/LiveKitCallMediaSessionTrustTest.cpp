/*
 * Runs a LiveKitCallMediaSession against a FakeRoomClient and checks what it accepts as the peer's
 * media, when it calls the encryption confirmed, and which events it passes on. Tests shape the
 * room before connecting, then act on it by emitting its signals, by report() for the encryption
 * state of one publication, or by advance() for the passing of time. The outcome is read from the
 * result of connect, from names(), which lists the session's events in order, and from what the
 * fake recorded. After emitting signals a test calls settle() before it reads the events.
 * Parameterised tables hold the variations, and one table of rooms serves both the check during
 * connect and the check after joining.
 */
#include "MediaSessionFixture.h"

#include "core/Errors.h"

#include <algorithm>
#include <iterator>
#include <vector>

using namespace media_test;
using namespace std::chrono_literals;
using testing_support::run;

namespace {

class LiveKitCallMediaSessionTrustTest : public MediaSessionFixture {};

// Encryption defaults to Gcm, the type the admitted rooms use, so a case that names another type
// differs from a good publication in that one respect.
RoomPublication remote(RoomTrackKind kind, RoomTrackSource source,
                       RoomEncryptionType encryption = RoomEncryptionType::Gcm) {
    return FakeRoomClient::remotePublication(kind, source, encryption);
}
RoomPublication microphone() {
    return remote(RoomTrackKind::Audio, RoomTrackSource::Microphone);
}
RoomPublication camera() {
    return remote(RoomTrackKind::Video, RoomTrackSource::Camera);
}
// Uses the canonical form of kPeerDevice as identity, which is what the admitted rooms carry;
// cases about a wrong identity build RoomParticipant directly.
RoomParticipant peerWith(QList<RoomPublication> publications) {
    return RoomParticipant{canonicalUuid(kPeerDevice), std::move(publications)};
}

// One row describes a room and the verdict on it. RoomTrustTest takes every row,
// RoomRefusalAfterJoinTest just those with a refusal.
struct RoomCase {
    // Becomes part of the GoogleTest test name through kCaseName, so it must be unique within the
    // table and hold only letters, digits and underscores.
    const char* name;
    CallState::Media media;
    // A function rather than a finished list, so the publications are built when a test asks for
    // them and not while the table is initialised. Each call builds new ones, so tests share no
    // publication objects.
    std::function<QList<RoomParticipant>()> remotes;
    // None: admitted.
    std::optional<QString> refusal;
};

// The refusal texts are the user's; each is checked here, word for word.
const QString kExtraParticipant = QStringLiteral("В 1:1-комнате появился лишний участник.");
// These texts must stay above kRoomCases. The table copies them while it is initialised, and
// objects in one source file are initialised from top to bottom, so a text defined below it would
// be copied before it exists.
const QString kUnverifiedDevice = QStringLiteral("LiveKit подключил неподтверждённое устройство.");
const QString kExtraTrack = QStringLiteral("Собеседник опубликовал лишний медиапоток.");
const QString kUnknownTrack = QStringLiteral("LiveKit вернул неизвестный медиапоток.");
const QString kUnencryptedTrack = QStringLiteral("Незашифрованный или неподтверждённый медиапоток отклонён.");
const QString kUnsupportedTrack = QStringLiteral("Неподдерживаемый медиапоток отклонён.");

class RoomTrustTest : public MediaSessionFixture, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(RoomTrustTest, ConnectAdmitsOnlyThePeersEncryptedMicrophoneAndCamera) {
    // The lambda captures nothing: GetParam() is a static member, so it can be called without
    // this. The hook has to be set before connect(), because the room is checked during
    // connecting.
    prepareRoom = [](FakeRoomClient& room) { room.remotes = GetParam().remotes(); };
    const auto outcome = connect(GetParam().media);
    if (!GetParam().refusal) {
        EXPECT_TRUE(outcome.ok());
        // An admitted room must not be left, so this also catches a connect that succeeds and then
        // drops the room.
        EXPECT_EQ(room().disconnects, 0);
        return;
    }
    const auto* refusal = outcome.errorAs<LiveError>();
    // Stops the test here when the error is missing or of another type; the next line dereferences
    // the pointer.
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->description(), *GetParam().refusal);
    // A refused connect leaves the room itself, exactly once; the caller gets an error and has no
    // room to clean up.
    EXPECT_EQ(room().disconnects, 1);
    // The remote side is checked before the local microphone is published, so nothing is sent into
    // a room that gets refused.
    EXPECT_FALSE(room().calls.contains(QStringLiteral("microphone on")));
    // During connect the refusal travels in the returned error only. After joining, the same rooms
    // are reported as an event instead, see RoomRefusalAfterJoinTest.
    EXPECT_TRUE(names().empty());
}

// Rows without a fourth value leave refusal empty and so expect admission: the first three. The
// other twelve each name the text expected.
const std::vector<RoomCase> kRoomCases = {
    RoomCase{"PeerWithMicrophone", CallState::Media::Audio, [] { return QList{peerWith({microphone()})}; }},
    RoomCase{"PeerInCapitals", CallState::Media::Audio,
             [] {
                 // The same device id in upper case is still the peer, so the identity comparison
                 // must ignore case.
                 return QList{RoomParticipant{canonicalUuid(kPeerDevice).toUpper(), {microphone()}}};
             }},
    RoomCase{"PeerWithCameraInVideoCall", CallState::Media::Video,
             [] {
                 return QList{peerWith({microphone(), camera()})};
             }},
    RoomCase{"SecondParticipant", CallState::Media::Audio,
             [] {
                 // The second identity is not the peer's either, yet the expected text is the one
                 // for an extra participant: the number of participants is judged before the
                 // unknown identity is.
                 return QList{peerWith({microphone()}),
                              RoomParticipant{QStringLiteral("someone-else"), {microphone()}}};
             },
             kExtraParticipant},
    RoomCase{"OtherDevice", CallState::Media::Audio,
             [] {
                 // A well-formed device id is not enough. This one is alone in the room with a
                 // good microphone and is refused because it is not the peer's.
                 return QList{RoomParticipant{canonicalUuid(kLocalDevice), {microphone()}}};
             },
             kUnverifiedDevice},
    RoomCase{"NoIdentity", CallState::Media::Audio,
             [] {
                 return QList{RoomParticipant{std::nullopt, {microphone()}}};
             },
             kUnverifiedDevice},
    RoomCase{"TwoMicrophones", CallState::Media::Audio,
             [] {
                 return QList{peerWith({microphone(), microphone()})};
             },
             kExtraTrack},
    RoomCase{"CameraInAudioCall", CallState::Media::Audio,
             [] {
                 // The same two publications are admitted in PeerWithCameraInVideoCall; only the
                 // media of the call makes the camera one track too many here.
                 return QList{peerWith({microphone(), camera()})};
             },
             kExtraTrack},
    RoomCase{"TwoCamerasInVideoCall", CallState::Media::Video,
             [] {
                 // A video call allows one camera, not any number: the first fits, the second is
                 // the extra track.
                 return QList{peerWith({microphone(), camera(), camera()})};
             },
             kExtraTrack},
    RoomCase{"NotARemotePublication", CallState::Media::Audio,
             [] {
                 RoomPublication local = microphone();
                 // Kind, source and encryption stay those of a good microphone, so the refusal can
                 // come from this flag alone.
                 local.remote = false;
                 return QList{peerWith({local})};
             },
             kUnknownTrack},
    RoomCase{"UnencryptedMicrophone", CallState::Media::Audio,
             [] {
                 return QList{peerWith(
                     {remote(RoomTrackKind::Audio, RoomTrackSource::Microphone, RoomEncryptionType::None)})};
             },
             kUnencryptedTrack},
    RoomCase{"CustomEncryption", CallState::Media::Audio,
             [] {
                 // Custom is an encryption type too, but it gets the same refusal as None: being
                 // encrypted in some way does not suffice.
                 return QList{peerWith({remote(RoomTrackKind::Audio, RoomTrackSource::Microphone,
                                               RoomEncryptionType::Custom)})};
             },
             kUnencryptedTrack},
    RoomCase{"ScreenShareInVideoCall", CallState::Media::Video,
             [] { return QList{peerWith({remote(RoomTrackKind::Video, RoomTrackSource::ScreenShare)})}; },
             kUnsupportedTrack},
    RoomCase{
        "UnknownKindBesideTheMicrophone", CallState::Media::Audio,
        [] {
            // The good microphone comes first, so this row fails if the check stops at the first
            // acceptable publication.
            return QList{peerWith({microphone(), remote(RoomTrackKind::Other, RoomTrackSource::Unknown)})};
        },
        kUnsupportedTrack},
    RoomCase{
        "ScreenShareAudio", CallState::Media::Audio,
        [] { return QList{peerWith({remote(RoomTrackKind::Audio, RoomTrackSource::ScreenShareAudio)})}; },
        kUnsupportedTrack}};

// Keeps the rows that carry a refusal, 12 of the 15. The after-join test expects a failure for
// every row, so an admitted room must not reach it.
std::vector<RoomCase> refusedRoomCases() {
    std::vector<RoomCase> refused;
    std::copy_if(kRoomCases.begin(), kRoomCases.end(), std::back_inserter(refused),
                 [](const RoomCase& c) { return c.refusal.has_value(); });
    return refused;
}

const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Rooms, RoomTrustTest, ::testing::ValuesIn(kRoomCases), kCaseName);

class RoomRefusalAfterJoinTest : public MediaSessionFixture,
                                 public ::testing::WithParamInterface<RoomCase> {};

// Joins a good room first and then swaps in the refused one, so the check made during connect
// cannot be what catches it.
TEST_P(RoomRefusalAfterJoinTest, TheSameRoomFoundAfterJoiningFailsEncryption) {
    ASSERT_TRUE(connect(GetParam().media).ok());
    room().remotes = GetParam().remotes();
    // The signal names only the first participant and its first publication. For TwoMicrophones or
    // SecondParticipant that pair is fine by itself, so the failure has to come from looking at
    // the whole room again.
    Q_EMIT room().trackPublished(room().remotes.first(), room().remotes.first().publications.value(0));
    settle();
    EXPECT_EQ(names(), Names{"encryptionFailed"});
    // The call service decides; the session stays in the room.
    EXPECT_EQ(room().disconnects, 0);
}

INSTANTIATE_TEST_SUITE_P(Rooms, RoomRefusalAfterJoinTest, ::testing::ValuesIn(refusedRoomCases()), kCaseName);

// Pins that publications are handled in list order and subscribed one by one, not after the whole
// room has passed.
TEST_F(LiveKitCallMediaSessionTrustTest, PublicationsAdmittedBeforeARefusalStaySubscribed) {
    const RoomPublication good = microphone();
    const RoomPublication bad = remote(RoomTrackKind::Video, RoomTrackSource::ScreenShare);
    // The lambda holds references to the locals above, which works because connect() runs to its
    // end within this test.
    prepareRoom = [&](FakeRoomClient& room) { room.remotes = {peerWith({good, bad})}; };
    const auto outcome = connect(CallState::Media::Video);
    ASSERT_NE(outcome.errorAs<LiveError>(), nullptr);
    // The good publication comes first in the list, so its subscription was already made when the
    // screen share caused the refusal. The refused one must not appear.
    EXPECT_EQ(room().subscribed, QList<RoomPublicationID>{good.id});
}

// In this video call three proofs are needed: the peer's microphone, the local microphone and the
// local camera. The reports are given so that the local camera is the last one missing.
TEST_F(LiveKitCallMediaSessionTrustTest, ReadyNeedsProofsFromThePeersMicrophoneAndEveryLocalTrack) {
    // Must be set before connect(), so that the peer already has its camera when the room is
    // checked.
    peerCamera = true;
    ASSERT_TRUE(connect(CallState::Media::Video).ok());
    EXPECT_TRUE(names().empty());
    // The peer's camera proves nothing; "new" is not a proof.
    report(peerVideo);
    report(peerAudio, RoomEncryptionState::New);
    report(*room().localPublication(RoomTrackSource::Microphone));
    report(peerAudio);
    EXPECT_TRUE(names().empty());
    report(*room().localPublication(RoomTrackSource::Camera));
    EXPECT_EQ(names(), Names{"ready"});
    // Every later working report announces it again (a key ratchet, …).
    report(peerAudio, RoomEncryptionState::KeyRatcheted);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(names(), (Names{"ready", "ready"}));
}

// A local track that is switched off is not waited for. With both of them off, the peer's
// microphone alone completes the proofs.
TEST_F(LiveKitCallMediaSessionTrustTest, MutedMicrophoneAndCameraOffNeedNoLocalProof) {
    ASSERT_TRUE(connect(CallState::Media::Video).ok());
    ASSERT_TRUE(run(session->setMuted(true)).ok());
    ASSERT_TRUE(run(session->setCameraEnabled(false)).ok());
    // Drops what was recorded up to here, so the check below sees only the effect of the peer's
    // report.
    events.clear();
    report(peerAudio);
    EXPECT_EQ(names(), Names{"ready"});
}

TEST_F(LiveKitCallMediaSessionTrustTest, ProofsReportedWhileConnectingAreAnnouncedWhenConnectEnds) {
    prepareRoom = [](FakeRoomClient& room) { room.holdMicrophone = true; };
    // Started without waiting for the end: connect cannot finish while the microphone is held, and
    // the reports have to arrive in between.
    auto connecting =
        testing_support::start(session->connect(grant(), mediaKey(), CallState::Media::Audio, {}));
    // Waits until connect has reached the microphone, because the report below dereferences its
    // local publication.
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return room().calls.contains(QStringLiteral("microphone on")); }));
    report(*room().localPublication(RoomTrackSource::Microphone));
    report(peerAudio);
    // Both proofs needed for an audio call are in by now, but ready must not come before connect
    // has returned.
    EXPECT_TRUE(names().empty());

    room().releaseMicrophone();
    ASSERT_TRUE(testing_support::waitUntil([&] { return connecting->finished; }));
    EXPECT_TRUE(connecting->ok());
    // The proofs were kept, not lost: ready follows without a new report, and only once.
    EXPECT_EQ(names(), Names{"ready"});
}

// The wait is still open at 14 s, so the peer's proof counts. Another 10 s brings the total to 24
// s, well past 15 s, and shows that ready ended the wait.
TEST_F(LiveKitCallMediaSessionTrustTest, AReportAt14SecondsBeatsTheTimeoutAt15) {
    ASSERT_TRUE(connect().ok());
    report(*room().localPublication(RoomTrackSource::Microphone));
    advance(14s);
    EXPECT_TRUE(names().empty());
    report(peerAudio);
    EXPECT_EQ(names(), Names{"ready"});
    advance(10s);
    EXPECT_EQ(names(), Names{"ready"});
}

TEST_F(LiveKitCallMediaSessionTrustTest, NoPeerProofFor15SecondsFailsExactlyOnce) {
    ASSERT_TRUE(connect().ok());
    report(*room().localPublication(RoomTrackSource::Microphone));
    // One millisecond short of the limit, so together with the next step the failure is pinned to
    // exactly 15000 ms.
    advance(14999ms);
    EXPECT_TRUE(names().empty());
    advance(1ms);
    EXPECT_EQ(names(), Names{"encryptionFailed"});
    // Four more periods of 15 s: the timer must not start itself again after it has fired.
    advance(60s);
    EXPECT_EQ(names(), Names{"encryptionFailed"});
    // The session stays; the call service decides.
    EXPECT_EQ(room().disconnects, 0);
}

struct FailureStateCase {
    const char* name;
    RoomEncryptionState state;
};

class EncryptionFailureStateTest : public MediaSessionFixture,
                                   public ::testing::WithParamInterface<FailureStateCase> {};

TEST_P(EncryptionFailureStateTest, AFailedCryptorOfTheCallFailsEncryptionAtOnce) {
    // Leaves a confirmed call with no recorded events, as the exact comparisons after it show. The
    // tests below that begin this way rely on it too.
    connectReady();
    report(peerAudio, GetParam().state);
    report(*room().localPublication(RoomTrackSource::Microphone), GetParam().state);
    // One event for each failed report, the peer's and the local one. Unlike the timeout, these
    // failures are not merged into a single event.
    EXPECT_EQ(names(), (Names{"encryptionFailed", "encryptionFailed"}));
    // A publication that is not the call's is not listened to.
    report(remote(RoomTrackKind::Audio, RoomTrackSource::Microphone), GetParam().state);
    EXPECT_EQ(names().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    States, EncryptionFailureStateTest,
    ::testing::Values(FailureStateCase{"MissingKey", RoomEncryptionState::MissingKey},
                      FailureStateCase{"EncryptionFailed", RoomEncryptionState::EncryptionFailed},
                      FailureStateCase{"DecryptionFailed", RoomEncryptionState::DecryptionFailed},
                      FailureStateCase{"InternalError", RoomEncryptionState::InternalError}),
    [](const auto& info) { return std::string(info.param.name); });

// A quick reconnect keeps the publications and what they have proved, so its completion alone
// brings reconnected, without any new report.
TEST_F(LiveKitCallMediaSessionTrustTest, QuickReconnectKeepsTheProofs) {
    connectReady();
    Q_EMIT room().reconnectStarted(RoomReconnectMode::Quick);
    Q_EMIT room().reconnectModeUpdated(RoomReconnectMode::Quick);
    settle();
    // The readiness timer is stopped while reconnecting.
    advance(20s);
    // 20 s is longer than the 15 s wait, so a timer left running would have added encryptionFailed
    // here. The second signal for Quick adds no event either.
    EXPECT_EQ(names(), Names{"reconnecting"});
    Q_EMIT room().reconnectCompleted();
    settle();
    EXPECT_EQ(names(), (Names{"reconnecting", "reconnected"}));
}

struct EarlyReconnectCase {
    const char* name;
    // The quick reconnect comes while the microphone is still being published.
    bool duringConnect;
};

class EarlyReconnectTest : public MediaSessionFixture,
                           public ::testing::WithParamInterface<EarlyReconnectCase> {};

// The call service connects a call on ready only: a reconnect before the first confirmation must
// not turn that one into reconnected.
TEST_P(EarlyReconnectTest, FirstConfirmationAfterAQuickReconnectIsReadyAndLaterOnesReconnected) {
    // Start and completion with no reports in between, so whatever follows depends on the proofs
    // held before. It runs once before the first confirmation and once after it.
    const auto reconnect = [this] {
        Q_EMIT room().reconnectStarted(RoomReconnectMode::Quick);
        Q_EMIT room().reconnectCompleted();
        settle();
    };
    if (GetParam().duringConnect) {
        // The capture copies the old hook before the new one is assigned, so previous(room) runs
        // the fixture's own preparation and does not call itself.
        factory->prepare = [previous = factory->prepare](FakeRoomClient& room) {
            previous(room);
            room.holdMicrophone = true;
        };
        const auto connecting =
            testing_support::start(session->connect(grant(), mediaKey(), CallState::Media::Audio, {}));
        // Lets connect run up to the held microphone, so that the reconnect falls into the middle
        // of it.
        settle();
        reconnect();
        ASSERT_TRUE(room().releaseMicrophone());
        settle();
        ASSERT_TRUE(connecting->finished && connecting->ok());
    } else {
        ASSERT_TRUE(connect().ok());
        reconnect();
    }
    // The reconnect is announced, but its completion is not: nothing was confirmed before it, so
    // there is nothing to restore yet.
    EXPECT_EQ(names(), Names{"reconnecting"});
    report(*room().localPublication(RoomTrackSource::Microphone));
    report(peerAudio);
    EXPECT_EQ(names(), (Names{"reconnecting", "ready"}));

    reconnect();
    // Now that ready has been given once, the same sequence ends in reconnected, and at once,
    // because the quick reconnect kept both proofs.
    EXPECT_EQ(names(), (Names{"reconnecting", "ready", "reconnecting", "reconnected"}));
}

INSTANTIATE_TEST_SUITE_P(Moments, EarlyReconnectTest,
                         ::testing::Values(EarlyReconnectCase{"DuringConnect", true},
                                           EarlyReconnectCase{"BeforeTheProofs", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveKitCallMediaSessionTrustTest,
       FullReconnectNeedsFreshProofsAndALateReportAboutTheOldPublicationIsIgnored) {
    connectReady();
    // A copy, since the local publication in the room is replaced below and the old one is still
    // needed for the late reports.
    const RoomPublication oldMicrophone = *room().localPublication(RoomTrackSource::Microphone);
    Q_EMIT room().reconnectStarted(RoomReconnectMode::Full);
    settle();
    // A late report about the publication the reconnect replaces, still listed at that moment.
    report(oldMicrophone);
    room().republishLocal();
    Q_EMIT room().reconnectCompleted();
    settle();
    report(peerAudio);
    report(oldMicrophone);
    // The peer has proved itself anew, but the local report concerns the replaced publication, so
    // the call stays unconfirmed.
    EXPECT_EQ(names(), Names{"reconnecting"});

    // Looked up again to get the publication made by republishLocal(). Its proof is the one still
    // missing, and the result is reconnected, since the call had been ready before.
    report(*room().localPublication(RoomTrackSource::Microphone));
    EXPECT_EQ(names(), (Names{"reconnecting", "reconnected"}));
}

TEST_F(LiveKitCallMediaSessionTrustTest, AfterAFullReconnectOnlyReplacedPublicationsCount) {
    connectReady();
    const RoomPublication oldMicrophone = *room().localPublication(RoomTrackSource::Microphone);
    Q_EMIT room().reconnectStarted(RoomReconnectMode::Full);
    settle();
    // A client that kept the publication it had: its reports no longer prove anything.
    Q_EMIT room().reconnectCompleted();
    settle();
    report(peerAudio);
    report(oldMicrophone);
    // The wait begins anew after the reconnect. The peer's new proof does not end it, because the
    // only local report is about the old publication.
    advance(15s);
    EXPECT_EQ(names(), (Names{"reconnecting", "encryptionFailed"}));
}

TEST_F(LiveKitCallMediaSessionTrustTest,
       EscalationToFullDuringAQuickReconnectVoidsProofsWithoutASecondReconnecting) {
    connectReady();
    Q_EMIT room().reconnectStarted(RoomReconnectMode::Quick);
    // The mode changes in the middle of the reconnect. From here the rules of a full one apply:
    // proofs are void and the local tracks are published again.
    Q_EMIT room().reconnectModeUpdated(RoomReconnectMode::Full);
    settle();
    room().republishLocal();
    Q_EMIT room().reconnectCompleted();
    settle();
    // One event for the whole reconnect despite the change of mode, and no reconnected yet,
    // although the quick reconnect it began as would have kept the proofs.
    EXPECT_EQ(names(), Names{"reconnecting"});
    report(peerAudio);
    report(*room().localPublication(RoomTrackSource::Microphone));
    EXPECT_EQ(names(), (Names{"reconnecting", "reconnected"}));

    // An escalation arriving on its own announces the reconnect.
    Q_EMIT room().reconnectModeUpdated(RoomReconnectMode::Full);
    settle();
    EXPECT_EQ(names(), (Names{"reconnecting", "reconnected", "reconnecting"}));
}

TEST_F(LiveKitCallMediaSessionTrustTest, UnmutingAndThePeersMicrophoneLeavingRestartTheReadinessWait) {
    connectReady();
    ASSERT_TRUE(run(session->setMuted(true)).ok());
    // Unmuting makes the local microphone required again with a proof still to come, so the 15 s
    // wait starts over even though the call was ready.
    ASSERT_TRUE(run(session->setMuted(false)).ok());
    // The republished microphone has not proved itself.
    advance(15s);
    EXPECT_EQ(names(), Names{"encryptionFailed"});
    events.clear();

    report(*room().localPublication(RoomTrackSource::Microphone));
    // A timeout is not final for the session: a proof that arrives after encryptionFailed still
    // leads to ready.
    EXPECT_EQ(names(), Names{"ready"});
    Q_EMIT room().trackUnsubscribed(room().remotes.first(), peerAudio);
    settle();
    advance(15s);
    // The peer's proof goes away with its track and the local one is not enough, so 15 s later the
    // wait fails. The unsubscribe itself shows up as videoChanged, although the track is audio.
    EXPECT_EQ(names(), (Names{"ready", "videoChanged", "encryptionFailed"}));
}

struct CallbackCase {
    const char* name;
    CallState::Media media;
    // The peer is passed as a reference into the fake's own list, so a callback that changes
    // remotes must not use it afterwards.
    std::function<void(FakeRoomClient&, const RoomParticipant& peer)> fire;
    Names expected;
};

class CallbackEventTest : public MediaSessionFixture, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(CallbackEventTest, RoomCallbacksBecomeTheCallsEvents) {
    // Gives the peer a camera in video cases. Those cases rely on it being the last publication,
    // after the microphone.
    peerCamera = GetParam().media == CallState::Media::Video;
    ASSERT_TRUE(connect(GetParam().media).ok());
    GetParam().fire(room(), room().remotes.first());
    settle();
    EXPECT_EQ(names(), GetParam().expected);
}

// A well-formed identity that is not the peer's, without publications, so cases using it turn on
// who the participant is.
RoomParticipant stranger() {
    return RoomParticipant{canonicalUuid(kLocalDevice), {}};
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, CallbackEventTest,
    ::testing::Values(
        CallbackCase{"PeerLeaves",
                     CallState::Media::Audio,
                     [](FakeRoomClient& r, const RoomParticipant& p) { Q_EMIT r.participantDisconnected(p); },
                     {"peerLeft"}},
        CallbackCase{
            "StrangerLeaves",
            CallState::Media::Audio,
            [](FakeRoomClient& r, const RoomParticipant&) { Q_EMIT r.participantDisconnected(stranger()); },
            {}},
        // Not at once: see the peer's microphone tests below.
        CallbackCase{"PeerUnpublishesAudio",
                     CallState::Media::Audio,
                     [](FakeRoomClient& r, const RoomParticipant& p) {
                         Q_EMIT r.trackUnpublished(p, p.publications.first());
                     },
                     {}},
        CallbackCase{"PeerUnpublishesCamera",
                     CallState::Media::Video,
                     [](FakeRoomClient& r, const RoomParticipant& p) {
                         Q_EMIT r.trackUnpublished(p, p.publications.last());
                     },
                     {"videoChanged"}},
        CallbackCase{"PeerCameraSubscribed",
                     CallState::Media::Video,
                     [](FakeRoomClient& r, const RoomParticipant& p) {
                         Q_EMIT r.trackSubscribed(p, p.publications.last());
                     },
                     {"videoChanged"}},
        CallbackCase{"StrangerTrackSubscribed",
                     CallState::Media::Audio,
                     [](FakeRoomClient& r, const RoomParticipant& p) {
                         // The publication is the peer's own good microphone; only the participant
                         // it is announced for is wrong.
                         Q_EMIT r.trackSubscribed(stranger(), p.publications.first());
                     },
                     {"encryptionFailed"}},
        CallbackCase{"UnencryptedTrackSubscribed",
                     CallState::Media::Audio,
                     [](FakeRoomClient& r, const RoomParticipant& p) {
                         // This publication is never put into the room's list, which stays
                         // acceptable. The failure therefore has to come from checking what the
                         // signal itself carries.
                         Q_EMIT r.trackSubscribed(p, remote(RoomTrackKind::Audio, RoomTrackSource::Microphone,
                                                            RoomEncryptionType::None));
                     },
                     {"encryptionFailed"}},
        CallbackCase{
            "CameraSubscribedInAudioCall",
            CallState::Media::Audio,
            [](FakeRoomClient& r, const RoomParticipant& p) { Q_EMIT r.trackSubscribed(p, camera()); },
            {"encryptionFailed"}},
        CallbackCase{"SecondParticipantJoins",
                     CallState::Media::Audio,
                     [](FakeRoomClient& r, const RoomParticipant&) {
                         // The list changes before the signal, so the room already holds both
                         // participants when the callback looks at it.
                         r.remotes.append(stranger());
                         Q_EMIT r.participantConnected(stranger());
                     },
                     {"encryptionFailed"}},
        CallbackCase{"RecordingStarts",
                     CallState::Media::Audio,
                     [](FakeRoomClient& r, const RoomParticipant&) {
                         r.recording = true;
                         Q_EMIT r.recordingChanged(true);
                     },
                     {"serverRecordingDetected"}},
        CallbackCase{"RecordingStops",
                     CallState::Media::Audio,
                     [](FakeRoomClient& r, const RoomParticipant&) { Q_EMIT r.recordingChanged(false); },
                     {}},
        CallbackCase{"ClientLosesTheRoom",
                     CallState::Media::Audio,
                     [](FakeRoomClient& r, const RoomParticipant&) {
                         // Two different signals both end as a disconnected event: a reason is
                         // appended after a colon, and without one the bare name remains.
                         Q_EMIT r.disconnected(QStringLiteral("Соединение потеряно."));
                         Q_EMIT r.connectFailed(std::nullopt);
                     },
                     {"disconnected:Соединение потеряно.", "disconnected"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row starts with the peer's microphone going away and differs in what follows before the
// grace ends.
struct PeerAudioGoneCase {
    const char* name;
    // The room still lists the peer when its microphone's unpublish arrives.
    bool peerListed;
    // What happens a second later.
    std::function<void(FakeRoomClient&, LiveKitCallMediaSession&, const RoomParticipant& peer)> meanwhile;
    Names expected;
};

class PeerAudioGoneTest : public MediaSessionFixture,
                          public ::testing::WithParamInterface<PeerAudioGoneCase> {};

// A peer that hangs up takes its microphone away first: that is a failure only when the peer then
// stays in the room.
TEST_P(PeerAudioGoneTest, PeersMicrophoneGoingAwayFailsTheCallOnlyWhileThePeerStays) {
    connectReady();
    // A copy, because the room's list is changed below and may be emptied while the peer is still
    // needed for later signals.
    const RoomParticipant peer = room().remotes.first();
    room().remotes.first().publications.removeAll(peerAudio);
    if (!GetParam().peerListed) {
        room().remotes.clear();
    }
    Q_EMIT room().trackUnpublished(peer, peerAudio);
    settle();
    advance(1s);
    EXPECT_EQ(names(), Names{}) << "nothing while the grace runs";
    GetParam().meanwhile(room(), *session, peer);
    settle();
    // One second has already passed, so a full grace period more is sure to go beyond the
    // deadline.
    advance(LiveKitCallMediaSession::kPeerAudioGrace);
    EXPECT_EQ(names(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PeerAudioGoneTest,
    ::testing::Values(PeerAudioGoneCase{"PeerStays",
                                        true,
                                        [](auto&, auto&, const auto&) {},
                                        {"disconnected:Аудиопоток собеседника завершён."}},
                      PeerAudioGoneCase{"PeerLeavesWithinTheGrace",
                                        true,
                                        [](FakeRoomClient& r, auto&, const RoomParticipant& p) {
                                            r.remotes.clear();
                                            Q_EMIT r.participantDisconnected(p);
                                        },
                                        {"peerLeft"}},
                      PeerAudioGoneCase{"UnpublishedAsPartOfTheLeave",
                                        false,
                                        [](FakeRoomClient& r, auto&, const RoomParticipant& p) {
                                            Q_EMIT r.participantDisconnected(p);
                                        },
                                        {"peerLeft"}},
                      PeerAudioGoneCase{"CallEndsWithinTheGrace",
                                        true,
                                        [](auto&, LiveKitCallMediaSession& s, const auto&) {
                                            // A failed ASSERT leaves only this lambda, not the
                                            // test around it. A successful disconnect must also
                                            // cancel the pending grace, as no event is expected.
                                            ASSERT_TRUE(run(s.disconnect()).ok());
                                        },
                                        {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveKitCallMediaSessionTrustTest, CallbacksRunOneAtATimeInArrivalOrderEvenWhenOneWaits) {
    ASSERT_TRUE(connect().ok());
    room().holdSubscribe = true;
    // The first callback waits inside its subscription; the ones behind it must wait for it.
    Q_EMIT room().trackPublished(room().remotes.first(), peerAudio);
    Q_EMIT room().recordingChanged(true);
    Q_EMIT room().participantDisconnected(room().remotes.first());
    settle();
    // Only the first callback has got as far as a subscription. The two behind it have not run, or
    // their events would already be recorded.
    ASSERT_EQ(room().heldSubscribes(), 1);
    EXPECT_TRUE(names().empty());

    // Changes the list while the first callback waits. Neither that one nor the two behind it are
    // expected to turn this into encryptionFailed.
    room().remotes.first().publications.first().encryption = RoomEncryptionType::None;
    room().releaseSubscribe();
    settle();
    // The order in which the signals were emitted, kept even though both had to wait for the first
    // callback.
    EXPECT_EQ(names(), (Names{"serverRecordingDetected", "peerLeft"}));
}

// First shows that a refused room never reaches a subscription, then makes the room good again to
// get a callback that is waiting when the session leaves.
TEST_F(LiveKitCallMediaSessionTrustTest, ACallbackWhoseRoomWasLeftWhileItWaitedDeliversNothing) {
    ASSERT_TRUE(connect().ok());
    room().holdSubscribe = true;
    room().remotes.first().publications.append(microphone());
    Q_EMIT room().participantConnected(room().remotes.first());
    settle();
    ASSERT_EQ(room().heldSubscribes(), 0) << "the extra microphone is refused before any subscription";
    EXPECT_EQ(names(), Names{"encryptionFailed"});
    events.clear();

    room().remotes.first().publications.removeLast();
    // Serves here to have the room looked at again. The list is acceptable now, so this time the
    // check goes on to a subscription and is held there.
    Q_EMIT room().reconnectCompleted();
    settle();
    ASSERT_EQ(room().heldSubscribes(), 1);
    // Leaves the room while the callback is still held. Once released, it must notice that its
    // room is gone and report nothing.
    ASSERT_TRUE(run(session->disconnect()).ok());
    room().releaseSubscribe();
    settle();
    EXPECT_TRUE(names().empty());
}

} // namespace
