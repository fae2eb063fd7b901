/*
 * Checks the pieces around a room client one at a time, with no server or call behind them. The
 * SDP rewrite is tested as a pure text function, and the device lists are tested against the
 * warm-up that loads Qt's multimedia back end, on whose completion they depend. The video tests
 * push hand-built YUV pictures through a bridge, which converts them and posts the image to its
 * source. That hand-over needs the event loop to run, so those tests wait between sending a
 * picture and looking at it.
 */
#include "calls/CallVideoFrameSource.h"
#include "calls/MediaBackendWarmUp.h"
#include "calls/QtMediaBackend.h"
#include "calls/room/LiveKitRoomClient.h"
#include "calls/room/QtRoomMediaDevices.h"
#include "calls/room/RoomVideoBridge_p.h"
#include "support/Coro.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QSignalSpy>

#include <vector>

namespace {

using testing_support::waitUntil;

// Input and expected output are whole SDP texts compared exactly, so a change to any other line or
// line break fails the case too.
struct DtxCase {
    const char* name;
    QString sdp;
    QString expected;
};

TEST(LiveKitRoomClientDtxTest, OpusFormatsGainDtxOnceAndOthersStayAsTheyWere) {
    const QString opus = QStringLiteral("a=rtpmap:111 opus/48000/2\r\n");
    // The payload number in the rtpmap line decides which fmtp line belongs to Opus: with 111
    // mapped to opus, only "a=fmtp:111" gains ";usedtx=1". A usedtx already there is kept even
    // when it is 0, and without an fmtp line none is made up.
    const std::vector<DtxCase> cases{
        {"opus format line", opus + "a=fmtp:111 minptime=10;useinbandfec=1\r\n",
         opus + "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=1\r\n"},
        {"already set", opus + "a=fmtp:111 minptime=10;usedtx=0\r\n",
         opus + "a=fmtp:111 minptime=10;usedtx=0\r\n"},
        {"no format line", opus, opus},
        {"other codec's line untouched",
         QStringLiteral("a=rtpmap:96 VP8/90000\r\na=fmtp:96 x=1\r\n") + opus + "a=fmtp:111 a=1\r\n",
         QStringLiteral("a=rtpmap:96 VP8/90000\r\na=fmtp:96 x=1\r\n") + opus + "a=fmtp:111 a=1;usedtx=1\r\n"},
        {"last line without break", opus + "a=fmtp:111 a=1", opus + "a=fmtp:111 a=1;usedtx=1"},
    };
    for (const DtxCase& each : cases) {
        EXPECT_EQ(LiveKitRoomClient::withOpusDtx(each.sdp), each.expected) << each.name;
    }
}

TEST(QtRoomMediaDevicesTest, NothingIsListedOrLoadedBeforeTheBackEndHasLoadedThenTheListsAreAnnounced) {
    const auto backend = std::make_shared<MediaBackendWarmUp>([] {
        loadQtMediaBackend();
        return std::shared_ptr<void>();
    });
    QtRoomMediaDevices devices(backend);
    // Both spies are in place before the load starts, so an announcement made during it is counted
    // as well.
    QSignalSpy audio(&devices, &RoomMediaDevices::audioDevicesChanged);
    QSignalSpy cameras(&devices, &RoomMediaDevices::camerasChanged);
    EXPECT_TRUE(devices.audioInputs().isEmpty());
    EXPECT_TRUE(devices.audioOutputs().isEmpty());
    EXPECT_TRUE(devices.cameras().isEmpty());
    EXPECT_FALSE(backend->isStarted()) << "making and asking the devices starts no load";

    // Asking for readiness is what starts the load; until here the warm-up has only been handed
    // over.
    ASSERT_TRUE(testing_support::run(backend->ready()).ok());
    EXPECT_TRUE(backend->isFinished());
    // The two announcements may arrive after the wait for readiness has ended, so they are waited
    // for rather than checked at once.
    ASSERT_TRUE(waitUntil([&] { return audio.count() == 1 && cameras.count() == 1; }));
    // Sizes are compared with what Qt itself lists, not with fixed numbers, so the test also holds
    // on a machine with no camera or microphone.
    EXPECT_EQ(devices.cameras().size(), QMediaDevices::videoInputs().size());
    EXPECT_EQ(devices.audioInputs().size(), QMediaDevices::audioInputs().size());
    // Loaded once: a second wait ends at once and announces nothing more.
    ASSERT_TRUE(testing_support::run(backend->ready()).ok());
    // Delivers whatever the second wait may have queued; without it a repeated announcement would
    // come too late to be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(audio.count(), 1);
}

// The devices are the process's: every tab's media session hears of another current device, once.
TEST(QtRoomMediaDevicesTest, AnotherCurrentMicrophoneOrSpeakerIsAnnouncedOnceAndTheSameOneNot) {
    QtRoomMediaDevices machine;
    SyntheticRoomMediaDevices synthetic;
    // Both implementations go through the base interface, so the synthetic devices used by other
    // tests keep the same announcing rule as the real ones.
    for (RoomMediaDevices* devices : std::vector<RoomMediaDevices*>{&machine, &synthetic}) {
        QSignalSpy changed(devices, &RoomMediaDevices::currentAudioChanged);
        devices->setCurrentAudioInput(QStringLiteral("mic-b"));
        devices->setCurrentAudioInput(QStringLiteral("mic-b"));
        EXPECT_EQ(changed.count(), 1);
        devices->setCurrentAudioOutput(QStringLiteral("spk-b"));
        devices->setCurrentAudioOutput(QStringLiteral("spk-b"));
        // Input and output share one signal: the count goes from 1 to 2 for the new speaker and
        // stays there when it is set again.
        EXPECT_EQ(changed.count(), 2);
        EXPECT_EQ(devices->currentAudioInput(), QStringLiteral("mic-b"));
        EXPECT_EQ(devices->currentAudioOutput(), QStringLiteral("spk-b"));
    }
}

// A single-colour picture in planar YUV with chroma at half size in both directions. Halves round
// up, so a 5x3 picture has 15 luma samples and 3x2 = 6 in each chroma plane.
struct Picture {
    int width;
    int height;
    std::vector<std::uint8_t> y, u, v;
    Picture(int w, int h, std::uint8_t luma, std::uint8_t cb, std::uint8_t cr)
        : width(w)
        , height(h)
        , y(std::size_t(w * h), luma)
        , u(std::size_t(((w + 1) / 2) * ((h + 1) / 2)), cb)
        , v(std::size_t(((w + 1) / 2) * ((h + 1) / 2)), cr) {}
    // The frame only points into this object's vectors, so the Picture must outlive each use of
    // it.
    [[nodiscard]] RtcVideoFrame frame() const {
        return RtcVideoFrame{width, height,          y.data(),        u.data(), v.data(),
                             width, (width + 1) / 2, (width + 1) / 2, 0};
    }
};

TEST(RoomVideoBridgeTest, PicturesConvertToTheirColoursAtOddSizes) {
    struct Colour {
        std::uint8_t y, u, v;
        QRgb expected;
    };
    // Limited-range values: luma 16 is black and 235 is white, since (235 - 16) * 255 / 219 = 255,
    // and chroma 128 means no colour. The other two rows are pure red and pure blue, which would
    // show swapped chroma planes.
    for (const Colour& each :
         {Colour{16, 128, 128, qRgb(0, 0, 0)}, Colour{235, 128, 128, qRgb(255, 255, 255)},
          Colour{81, 90, 240, qRgb(255, 0, 0)}, Colour{41, 240, 110, qRgb(0, 0, 255)}}) {
        const Picture picture(5, 3, each.y, each.u, each.v);
        const QImage image = RoomVideoBridge::toImage(picture.frame());
        ASSERT_EQ(image.size(), QSize(5, 3));
        // The second point is the last pixel of the odd width and height, whose chroma sample
        // covers that pixel alone; rounding the chroma size down would go wrong there.
        for (const QPoint at : {QPoint(0, 0), QPoint(4, 2)}) {
            const QRgb got = image.pixel(at);
            // A tolerance of 3 per channel leaves room for integer rounding in the conversion.
            EXPECT_NEAR(qRed(got), qRed(each.expected), 3);
            EXPECT_NEAR(qGreen(got), qGreen(each.expected), 3);
            EXPECT_NEAR(qBlue(got), qBlue(each.expected), 3);
        }
    }
    EXPECT_TRUE(RoomVideoBridge::toImage(RtcVideoFrame{}).isNull());
}

TEST(RoomVideoBridgeTest, OnePictureAtATimeReachesTheSourceAndNoneAfterItWent) {
    auto source = std::make_unique<CallVideoFrameSource>();
    RoomVideoBridge bridge(source.get());
    const Picture picture(4, 4, 235, 128, 128);
    // Pictures arriving faster than the main thread takes them are dropped, not queued.
    bridge.onVideoFrame(picture.frame());
    bridge.onVideoFrame(picture.frame());
    // The image reaches the source through the event loop, so it is not there yet when
    // onVideoFrame returns.
    ASSERT_TRUE(waitUntil([&] { return !source->latestImage().isNull(); }, 2000));
    EXPECT_EQ(source->latestImage().pixel(0, 0), qRgb(255, 255, 255));

    bridge.onVideoFrame(picture.frame());
    // Nothing has run the event loop since the picture above was sent, so the source goes while
    // that picture is still on its way.
    source.reset();
    // The posted picture finds no source and nothing breaks; later pictures are ignored.
    waitUntil([] { return false; }, 50);
    bridge.onVideoFrame(picture.frame());
    waitUntil([] { return false; }, 50);
}

TEST(RoomVideoBridgeTest, APictureStillShownIsNeverWrittenOverByTheNextOnes) {
    auto source = std::make_unique<CallVideoFrameSource>();
    RoomVideoBridge bridge(source.get());
    const Picture white(16, 8, 235, 128, 128);
    const Picture black(16, 8, 16, 128, 128);
    bridge.onVideoFrame(white.frame());
    ASSERT_TRUE(waitUntil([&] { return !source->latestImage().isNull(); }, 2000));
    // A view keeps the first picture while the next ones are converted into the track's memory.
    const QImage shown = source->latestImage();
    for (int i = 0; i < 6; ++i) {
        // Holding the previous image keeps its memory in use, so the next picture has to lie at
        // another address. That makes a changed constBits() a dependable sign that the new picture
        // has arrived.
        const QImage before = source->latestImage();
        bridge.onVideoFrame(black.frame());
        ASSERT_TRUE(waitUntil([&] { return source->latestImage().constBits() != before.constBits(); }, 2000));
        // Six rounds give a reused buffer the chance to come round again, and none may be the one
        // the first image still holds.
        EXPECT_NE(source->latestImage().constBits(), shown.constBits());
        EXPECT_EQ(source->latestImage().pixel(15, 7), qRgb(0, 0, 0));
    }
    EXPECT_EQ(shown.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(15, 7), qRgb(255, 255, 255));
}

} // namespace
