#include "calls/e2ee/FrameKeyRing.h"
#include "calls/rtc/CountingVideoSink.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcPeer.h"
#include "calls/rtc/ToneAudio.h"
#include "core/Errors.h"

#include "HoldingSink.h"
#include "support/Coro.h"
#include "support/RefusedLibraries.h"

#include <gtest/gtest.h>
#include <sched.h>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavutil/macros.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <tuple>
#include <vector>

// Two transports of two engines in one process, wired to each other directly (no signalling
// server), over ICE on 127.0.0.1. Each side captures its own tone and a synthetic picture, and
// listens for the other's tone with a detector; frames are sealed and opened on both sides.
namespace {

using CallE2EE::FrameCryptorState;
using CallE2EE::FrameKeyRing;
using testing_support::run;
using testing_support::waitUntil;

constexpr double kToneA = 600;
constexpr double kToneB = 1000;
// A second of sound: enough to tell a heard tone from a stray block.
constexpr int kHeardBlocks = 100;
constexpr int kSeenFrames = 10;

std::shared_ptr<FrameKeyRing> ringOf(std::uint8_t fill) {
    auto ring = std::make_shared<FrameKeyRing>();
    ring->setKey(std::vector<std::uint8_t>(32, fill));
    return ring;
}

struct EncryptionReport {
    QString trackID;
    bool local;
    FrameCryptorState state;
    friend bool operator==(const EncryptionReport&, const EncryptionReport&) = default;
};

// Where a side's pictures come from: the engine's own test picture, or pictures pushed from the
// main thread as a camera's would be.
enum class Camera { Synthetic, Pushed };

struct Side {
    Side(const QString& name, double sends, double hears, std::shared_ptr<FrameKeyRing> ring,
         Camera kind = Camera::Synthetic)
        : name(name) {
        auto detectorOwned = std::make_unique<ToneDetector>(hears);
        detector = detectorOwned.get();
        engine = std::make_unique<RtcEngine>(RtcEngineOptions{.loopbackOnly = true},
                                             std::make_unique<ToneCapturer>(sends), std::move(detectorOwned));
        if (kind == Camera::Synthetic) {
            camera = engine->createSyntheticVideoSource(320, 240, 15);
        } else {
            camera = engine->createPushedVideoSource();
            QObject::connect(&pushTimer, &QTimer::timeout, &pushTimer, [this] {
                std::vector<std::uint8_t> pixels(320 * 240 * 4, static_cast<std::uint8_t>(pushed++ * 16));
                camera->pushArgbFrame(pixels.data(), 320 * 4, 320, 240);
            });
            pushTimer.start(66);
        }
        peer = engine->createPeer(RtcPeerConfig{{}, std::move(ring)});
        QObject::connect(peer.get(), &RtcPeer::remoteTrackAdded, peer.get(),
                         [this](const RtcRemoteTrack& track) {
                             remoteTracks.append(track);
                             if (track.kind == RtcMediaKind::Video) {
                                 EXPECT_TRUE(peer->attachVideoSink(track.trackID, &sink));
                             }
                         });
        QObject::connect(peer.get(), &RtcPeer::encryptionStateChanged, peer.get(),
                         [this](const QString& trackID, bool local, FrameCryptorState state) {
                             reports.append({trackID, local, state});
                         });
        // Processing off: a steady tone is what noise suppression exists to remove.
        const RtcAudioOptions plain{false, false, false, false};
        peer->addAudioTrack(name + QStringLiteral("-mic"), name + QStringLiteral("-stream"), plain);
        peer->addVideoTrack(name + QStringLiteral("-cam"), name + QStringLiteral("-stream"), camera);
        camera->attachSink(&selfView);
    }

    [[nodiscard]] bool reported(const QString& trackID, bool local, FrameCryptorState state) const {
        return reports.contains(EncryptionReport{trackID, local, state});
    }

    QString name;
    ToneDetector* detector = nullptr;
    // Declared before the peer and the camera: they outlive their attachments.
    CountingVideoSink sink;
    CountingVideoSink selfView;
    std::unique_ptr<RtcEngine> engine;
    std::shared_ptr<RtcVideoSource> camera;
    QTimer pushTimer;
    int pushed = 0;
    std::unique_ptr<RtcPeer> peer;
    QList<RtcRemoteTrack> remoteTracks;
    QList<EncryptionReport> reports;
};

// Threads of this process under real-time scheduling, by name.
QStringList realtimeThreads() {
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const int policy = sched_getscheduler(tid.toInt());
        if (policy == SCHED_FIFO || policy == SCHED_RR) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            comm.open(QIODevice::ReadOnly);
            names.append(QString::fromUtf8(comm.readAll()).trimmed());
        }
    }
    return names;
}

// Candidates trickled both ways as they come.
void trickleCandidates(Side& a, Side& b) {
    QObject::connect(a.peer.get(), &RtcPeer::iceCandidateGathered, b.peer.get(),
                     [&b](const RtcIceCandidate& candidate) { b.peer->addIceCandidate(candidate); });
    QObject::connect(b.peer.get(), &RtcPeer::iceCandidateGathered, a.peer.get(),
                     [&a](const RtcIceCandidate& candidate) { a.peer->addIceCandidate(candidate); });
}

// Offer from `a`, answer from `b`, candidates trickled both ways as they come.
void connectDirectly(Side& a, Side& b) {
    trickleCandidates(a, b);
    const std::stop_token none;
    auto offer = run(a.peer->createOffer(none));
    ASSERT_TRUE(offer.ok());
    ASSERT_TRUE(run(a.peer->setLocalDescription(*offer.value, none)).ok());
    ASSERT_TRUE(run(b.peer->setRemoteDescription(*offer.value, none)).ok());
    auto answer = run(b.peer->createAnswer(none));
    ASSERT_TRUE(answer.ok());
    ASSERT_EQ(answer.value->type, RtcSdpType::Answer);
    ASSERT_TRUE(run(b.peer->setLocalDescription(*answer.value, none)).ok());
    ASSERT_TRUE(run(a.peer->setRemoteDescription(*answer.value, none)).ok());
}

TEST(RtcLoopbackTest, EachSideHearsAndSeesTheOtherThroughTheFrameCryptor) {
    const auto ring = ringOf(0x42);
    Side a(QStringLiteral("a"), kToneA, kToneB, ring);
    Side b(QStringLiteral("b"), kToneB, kToneA, ringOf(0x42), Camera::Pushed);
    connectDirectly(a, b);

    const bool flowing = waitUntil(
        [&] {
            return a.detector->toneBlocks() >= kHeardBlocks && b.detector->toneBlocks() >= kHeardBlocks &&
                   a.sink.frames() >= kSeenFrames && b.sink.frames() >= kSeenFrames;
        },
        10000);
    EXPECT_TRUE(flowing) << "a heard " << a.detector->toneBlocks() << " saw " << a.sink.frames()
                         << "; b heard " << b.detector->toneBlocks() << " saw " << b.sink.frames();
    EXPECT_EQ(a.peer->connectionState(), RtcConnectionState::Connected);
    // The engine asks for real-time scheduling, which a privileged process gets: busy encoders then
    // starve the engine's other queues and closing the call never returns. (Unprivileged, this
    // holds anyway.)
    EXPECT_EQ(realtimeThreads().join(QStringLiteral(", ")).toStdString(), "");
    EXPECT_EQ(a.sink.lastWidth(), 320);
    EXPECT_EQ(b.sink.lastHeight(), 240);
    // Each camera also shows itself, the synthetic one and the pushed one alike.
    EXPECT_GT(a.selfView.frames(), 0);
    EXPECT_GT(b.selfView.frames(), 0);

    // The remote tracks carry the ids their sender announced.
    ASSERT_EQ(a.remoteTracks.size(), 2);
    EXPECT_EQ(a.remoteTracks[0].trackID, QStringLiteral("b-mic"));
    EXPECT_EQ(a.remoteTracks[0].streamID, QStringLiteral("b-stream"));
    EXPECT_EQ(a.remoteTracks[1].trackID, QStringLiteral("b-cam"));
    EXPECT_EQ(a.remoteTracks[1].kind, RtcMediaKind::Video);

    // Every track of both sides reported working encryption, and nothing else.
    for (const Side* side : {&a, &b}) {
        const QString other = side == &a ? QStringLiteral("b") : QStringLiteral("a");
        EXPECT_TRUE(side->reported(side->name + QStringLiteral("-mic"), true, FrameCryptorState::Ok));
        EXPECT_TRUE(side->reported(side->name + QStringLiteral("-cam"), true, FrameCryptorState::Ok));
        EXPECT_TRUE(side->reported(other + QStringLiteral("-mic"), false, FrameCryptorState::Ok));
        EXPECT_TRUE(side->reported(other + QStringLiteral("-cam"), false, FrameCryptorState::Ok));
        EXPECT_EQ(side->reports.size(), 4) << [&] {
            std::string all;
            for (const EncryptionReport& report : side->reports) {
                all += report.trackID.toStdString() + (report.local ? " sent " : " received ") +
                       std::to_string(static_cast<int>(report.state)) + "; ";
            }
            return all;
        }();
    }
}

TEST(RtcLoopbackTest, DifferentKeysGiveSilenceNoPictureAndADecryptionFailure) {
    Side a(QStringLiteral("a"), kToneA, kToneB, ringOf(0x42));
    Side b(QStringLiteral("b"), kToneB, kToneA, ringOf(0x43));
    connectDirectly(a, b);

    const bool failed = waitUntil(
        [&] {
            return a.reported(QStringLiteral("b-mic"), false, FrameCryptorState::DecryptionFailed) &&
                   a.reported(QStringLiteral("b-cam"), false, FrameCryptorState::DecryptionFailed) &&
                   b.reported(QStringLiteral("a-mic"), false, FrameCryptorState::DecryptionFailed) &&
                   b.reported(QStringLiteral("a-cam"), false, FrameCryptorState::DecryptionFailed);
        },
        10000);
    EXPECT_TRUE(failed);
    // Another second of playout after the failures: still nothing of the other side.
    const int renderedA = a.detector->renderedBlocks();
    const int renderedB = b.detector->renderedBlocks();
    EXPECT_TRUE(waitUntil([&] {
        return a.detector->renderedBlocks() >= renderedA + kHeardBlocks &&
               b.detector->renderedBlocks() >= renderedB + kHeardBlocks;
    }));
    EXPECT_EQ(a.detector->toneBlocks(), 0);
    EXPECT_EQ(b.detector->toneBlocks(), 0);
    EXPECT_EQ(a.sink.frames(), 0);
    EXPECT_EQ(b.sink.frames(), 0);
    // Sending still works on both sides: the fault is on the receiving end.
    EXPECT_TRUE(a.reported(QStringLiteral("a-mic"), true, FrameCryptorState::Ok));
    EXPECT_FALSE(a.reported(QStringLiteral("b-mic"), false, FrameCryptorState::Ok));
}

// Taking a sink off a track or a source, and closing a transport, finish on the engine's threads
// after the call returns; the sink must get no frame from the moment it does, and the engine may
// go at once.
TEST(RtcLoopbackTest, ASinkGetsNoFrameOnceItsDetachOrItsTransportsCloseReturns) {
    enum class Ending { Detach, Close, DetachSelfView };
    for (const Ending ending : {Ending::Detach, Ending::Close, Ending::DetachSelfView}) {
        SCOPED_TRACE(int(ending));
        Side a(QStringLiteral("a"), kToneA, kToneB, ringOf(0x42));
        Side b(QStringLiteral("b"), kToneB, kToneA, ringOf(0x42));
        connectDirectly(a, b);
        ASSERT_TRUE(waitUntil([&] { return a.sink.frames() >= kSeenFrames && a.selfView.frames() > 0; }));
        ASSERT_EQ(a.remoteTracks.size(), 2);

        CountingVideoSink& watched = ending == Ending::DetachSelfView ? a.selfView : a.sink;
        switch (ending) {
        case Ending::Detach:
            a.peer->detachVideoSink(a.remoteTracks[1].trackID, &a.sink);
            break;
        case Ending::Close:
            a.peer->close();
            break;
        case Ending::DetachSelfView:
            a.camera->detachSink(&a.selfView);
            break;
        }
        const int seen = watched.frames();
        // b's picture goes on being made, and a's camera with it, for a few more frames' time.
        const int made = b.selfView.frames();
        ASSERT_TRUE(waitUntil([&] { return b.selfView.frames() >= made + 5; }));
        EXPECT_EQ(watched.frames(), seen);
        if (ending == Ending::Close) {
            a.peer.reset();
            a.camera.reset();
            a.engine.reset();
        }
    }
}

// Taking off a sink the engine shares returns while a frame is still being handed to it (the main
// thread never waits for the engine's threads); the sink gets no later frame and the engine lets
// go of it once done.
TEST(RtcLoopbackTest, ASharedSinkIsTakenOffWithoutWaitingAndLetGoOnceTheEngineIsDone) {
    for (const bool ownCamera : {true, false}) {
        SCOPED_TRACE(ownCamera ? "own camera" : "remote track");
        Side a(QStringLiteral("a"), kToneA, kToneB, ringOf(0x42));
        Side b(QStringLiteral("b"), kToneB, kToneA, ringOf(0x42));
        connectDirectly(a, b);
        ASSERT_TRUE(waitUntil([&] { return a.sink.frames() >= kSeenFrames; }));
        ASSERT_EQ(a.remoteTracks.size(), 2);

        const auto frames = std::make_shared<std::atomic<int>>(0);
        auto sink = std::make_shared<HoldingSink>(frames);
        const std::weak_ptr<HoldingSink> weak = sink;
        const QString trackID = a.remoteTracks[1].trackID;
        if (ownCamera) {
            a.camera->attachSink(std::static_pointer_cast<RtcVideoSink>(sink));
        } else {
            ASSERT_TRUE(a.peer->attachVideoSink(trackID, std::static_pointer_cast<RtcVideoSink>(sink)));
        }
        ASSERT_TRUE(sink->waitInside());
        if (ownCamera) {
            a.camera->detachSink(sink.get());
        } else {
            a.peer->detachVideoSink(trackID, sink.get());
        }
        EXPECT_TRUE(sink->inside());
        HoldingSink* const held = sink.get();
        sink.reset();
        EXPECT_FALSE(weak.expired());
        held->letGo();
        ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
        const int seen = frames->load();
        const int made = b.selfView.frames();
        ASSERT_TRUE(waitUntil([&] { return b.selfView.frames() >= made + 5; }));
        EXPECT_EQ(frames->load(), seen);
        EXPECT_EQ(seen, 1);
    }
}

// Offer from `a`, answer from `b`, as above; false at the first step that fails.
bool triedDirectConnection(Side& a, Side& b) {
    trickleCandidates(a, b);
    const std::stop_token none;
    auto offer = run(a.peer->createOffer(none));
    if (!offer.ok() || !run(a.peer->setLocalDescription(*offer.value, none)).ok() ||
        !run(b.peer->setRemoteDescription(*offer.value, none)).ok()) {
        return false;
    }
    auto answer = run(b.peer->createAnswer(none));
    return answer.ok() && run(b.peer->setLocalDescription(*answer.value, none)).ok() &&
           run(a.peer->setRemoteDescription(*answer.value, none)).ok();
}

constexpr const char* kRefusedLibrariesVariable = "VELARIN_TEST_REFUSED_LIBRARIES";

// Run by the test below in a process of its own whose libraries it refuses: a call between two
// engines, which prints how it went ("CALL flowed", or "CALL failed" with the error a user would see)
// and ends.
TEST(RtcRefusedLibraryCall, ConnectsAndEnds) {
    if (!qEnvironmentVariableIsSet(kRefusedLibrariesVariable)) {
        GTEST_SKIP() << "run by RtcMissingLibraryTest in a process of its own";
    }
    QString outcome = QStringLiteral("failed");
    try {
        Side a(QStringLiteral("a"), kToneA, kToneB, ringOf(0x42));
        Side b(QStringLiteral("b"), kToneB, kToneA, ringOf(0x42));
        const auto heard = [&] {
            return a.detector->toneBlocks() >= kHeardBlocks && b.detector->toneBlocks() >= kHeardBlocks;
        };
        if (triedDirectConnection(a, b) && waitUntil(heard, 5000)) {
            outcome = QStringLiteral("flowed");
        }
    } catch (const std::exception& error) {
        outcome += QStringLiteral(": ") + describeError(error);
    }
    std::printf("CALL %s\n", outcome.toUtf8().constData());
}

struct MissingLibraryCase {
    const char* name;
    const char* library;
    const char* outcome;
};

// The engine's DTLS needs OpenSSL (both libraries): without either no engine starts, and the call
// fails with its own text. Its H.264 decoder needs FFmpeg's codecs, which a call of VP8 pictures does
// without.
const MissingLibraryCase kMissingLibraries[] = {
    {"TlsLibrary", "libssl.so.3", "CALL failed: Не удалось запустить звук и видео звонка.\n"},
    {"CryptoLibrary", "libcrypto.so.3", "CALL failed: Не удалось запустить звук и видео звонка.\n"},
    {"CodecLibrary", "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), "CALL flowed\n"},
};

class RtcMissingLibraryTest : public ::testing::TestWithParam<MissingLibraryCase> {};

// A library the engine opens on first use that cannot be opened fails the call, and nothing is
// thrown through the engine's threads: the process ends by itself.
TEST_P(RtcMissingLibraryTest, ACallWithoutTheLibraryFailsAndTheProcessGoesOn) {
    const MissingLibraryCase& missing = GetParam();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    testing_support::refuseLibraries(environment, QString::fromLatin1(missing.library),
                                     QStringLiteral(VELARIN_REFUSED_LIBRARIES_SHIM));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=RtcRefusedLibraryCall.ConnectsAndEnds")});
    ASSERT_TRUE(child.waitForFinished(60000)) << "the call never ended";
    const QByteArray output = child.readAllStandardOutput();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit)
        << output.toStdString() << child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(missing.outcome)) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Libraries, RtcMissingLibraryTest, ::testing::ValuesIn(kMissingLibraries),
                         [](const ::testing::TestParamInfo<MissingLibraryCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(RtcPeerInputTest, MalformedDescriptionsAndCandidatesAreRefusedWithTheirCase) {
    RtcEngine engine(RtcEngineOptions{.loopbackOnly = true}, std::make_unique<ToneCapturer>(kToneA),
                     std::make_unique<ToneDetector>(kToneB));
    const std::unique_ptr<RtcPeer> peer = engine.createPeer(RtcPeerConfig{{}, ringOf(0x42)});
    const std::stop_token none;
    const auto caseOf = [](const testing_support::OutcomeBase& outcome) {
        const auto* error = outcome.errorAs<RtcError>();
        return error != nullptr ? std::optional(error->failure()) : std::nullopt;
    };

    EXPECT_EQ(
        caseOf(run(peer->setRemoteDescription({RtcSdpType::Offer, QStringLiteral("v=0\r\ngarbage")}, none))),
        RtcError::Case::DescriptionRefused);
    // An answer with nothing offered.
    EXPECT_EQ(caseOf(run(peer->createAnswer(none))), RtcError::Case::DescriptionRefused);
    EXPECT_THROW(peer->addIceCandidate({QStringLiteral("0"), 0, QStringLiteral("candidate:garbage")}),
                 RtcError);
    // A well-formed candidate before any remote description waits rather than failing.
    EXPECT_NO_THROW(peer->addIceCandidate(
        {QStringLiteral("0"), 0, QStringLiteral("candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host")}));

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_NE(run(peer->createOffer(stopped.get_token())).errorAs<CancellationError>(), nullptr);
    peer->close();
    EXPECT_EQ(caseOf(run(peer->createOffer(none))), RtcError::Case::Closed);
}

} // namespace
