/*
 * Pins down what call code may expect of media sessions and of the classes that carry video frames
 * to the screen. Tables check how a device catalogue is reduced and when events are equal; other
 * tests drive a mock and an unavailable session and record what they report. Sessions report
 * through the handler given to setOnEvent, which must be set before the action whose event is
 * wanted. A frame source pushes images into the hosts it is mounted in, and either end may be
 * destroyed first.
 */
#include "MockCallMediaSession.h"

#include "calls/CallMediaSession.h"
#include "calls/CallVideoFrameSource.h"
#include "calls/VideoFrameImages.h"
#include "calls/CallVideoHost.h"
#include "calls/UnavailableCallMediaSession.h"
#include "core/Errors.h"
#include "support/Coro.h"

#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

using Event = CallMediaSessionEvent;

// The id comes first and the name second; fromUtf8 is needed because many names are Cyrillic.
CallMediaDevice device(const char* id, const char* name) {
    return {QString::fromUtf8(id), QString::fromUtf8(name)};
}

// Builds credentials with new ids on each call and a time five minutes ahead. The host lies under
// the reserved .test domain, so it cannot name a real server.
CallJoinCredentials grant() {
    return CallJoinCredentials{QUrl(QStringLiteral("wss://media.example.test")),
                               QStringLiteral("token"),
                               QStringLiteral("room"),
                               QUuid::createUuid(),
                               QUuid::createUuid(),
                               std::nullopt,
                               QDateTime::currentDateTimeUtc().addSecs(300)};
}

struct ReducerCase {
    const char* name;
    CallDeviceCatalog catalog;
    CallDeviceState expected;
};

class CallDeviceCatalogReducerTest : public ::testing::TestWithParam<ReducerCase> {};

// The second row lists m2 before m1 and selects m1, so sorting or moving the selected device to
// the front would fail it. The last row shows that a selection is not checked against the list:
// with only m1 present, "gone" comes out as "gone".
const ReducerCase kReducerCases[] = {
    {"EmptyCatalogGivesEmptyListsAndNoSelection", {}, {}},
    {"IdsKeepTheirOrderAndNamesAreDropped",
     {{device("m2", "USB"), device("m1", "Встроенный")},
      {device("s1", "Динамики")},
      {device("c3", "Камера"), device("c1", "Другая")},
      QStringLiteral("m1"),
      QStringLiteral("s1"),
      QStringLiteral("c3")},
     {{QStringLiteral("m2"), QStringLiteral("m1")},
      {QStringLiteral("s1")},
      {QStringLiteral("c3"), QStringLiteral("c1")},
      QStringLiteral("m1"),
      QStringLiteral("s1"),
      QStringLiteral("c3")}},
    {"SelectionNamingNoListedDeviceIsCopiedUnchanged",
     {{device("m1", "Встроенный")}, {}, {}, QStringLiteral("gone"), std::nullopt, QStringLiteral("")},
     {{QStringLiteral("m1")}, {}, {}, QStringLiteral("gone"), std::nullopt, QStringLiteral("")}},
};

TEST_P(CallDeviceCatalogReducerTest, ReducerValueIsTheCatalogueByIds) {
    EXPECT_EQ(GetParam().catalog.reducerValue(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Catalogues, CallDeviceCatalogReducerTest, ::testing::ValuesIn(kReducerCases),
                         [](const ::testing::TestParamInfo<ReducerCase>& info) {
                             return std::string(info.param.name);
                         });

// A renamed device must count as a change of the catalogue, while the reduced state, which holds
// ids alone, stays the same.
TEST(CallDeviceCatalogTest, CataloguesDifferingOnlyInANameAreUnequalButReduceAlike) {
    const CallDeviceCatalog first{{device("m1", "Микрофон")}, {}, {}, QStringLiteral("m1"), {}, {}};
    const CallDeviceCatalog renamed{{device("m1", "Микрофон USB")}, {}, {}, QStringLiteral("m1"), {}, {}};
    EXPECT_NE(first, renamed);
    EXPECT_EQ(first.reducerValue(), renamed.reducerValue());
}

struct EventPair {
    const char* name;
    Event a;
    Event b;
    bool equal;
};

class CallMediaSessionEventTest : public ::testing::TestWithParam<EventPair> {};

// The two DevicesChanged values differ in a device name only, which reducing would drop, so event
// equality has to compare whole catalogues.
const EventPair kEventPairs[] = {
    {"DisconnectedWithAndWithoutReasonDiffer", Event::Disconnected{},
     Event::Disconnected{QStringLiteral("x")}, false},
    {"DisconnectedWithTheSameReasonAreEqual", Event::Disconnected{QStringLiteral("Собеседник отключился.")},
     Event::Disconnected{QStringLiteral("Собеседник отключился.")}, true},
    {"DisconnectedWithOtherReasonsDiffer", Event::Disconnected{QStringLiteral("a")},
     Event::Disconnected{QStringLiteral("b")}, false},
    {"DevicesChangedCompareTheirCatalogues", Event::DevicesChanged{{{device("m", "A")}, {}, {}, {}, {}, {}}},
     Event::DevicesChanged{{{device("m", "B")}, {}, {}, {}, {}, {}}}, false},
    {"WarningsCompareTheirText", Event::Warning{QStringLiteral("a")}, Event::Warning{QStringLiteral("a")},
     true},
    {"CasesWithoutPayloadDifferByCase", Event::Ready{}, Event::Reconnected{}, false},
    {"EncryptionFailedIsNotServerRecording", Event::EncryptionFailed{}, Event::ServerRecordingDetected{},
     false},
};

TEST_P(CallMediaSessionEventTest, EqualOnlyForTheSameCaseAndPayload) {
    // Compared in both directions, so equality must also be symmetric.
    EXPECT_EQ(GetParam().a == GetParam().b, GetParam().equal);
    EXPECT_EQ(GetParam().b == GetParam().a, GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(Events, CallMediaSessionEventTest, ::testing::ValuesIn(kEventPairs),
                         [](const ::testing::TestParamInfo<EventPair>& info) {
                             return std::string(info.param.name);
                         });

class MockCallMediaSessionTest : public ::testing::Test {
protected:
    // Kept out of the set-up so that a test can first use the session without a handler.
    void listen() {
        session.setOnEvent([this](const Event& event) { events.push_back(event); });
    }

    MockCallMediaSession session;
    std::vector<Event> events;
};

TEST_F(MockCallMediaSessionTest, ConnectDeliversExactlyOneReadyOnlyWhenAutomaticallyReady) {
    listen();
    // connect can succeed without Ready: its result and the event are separate signals.
    session.automaticallyReady = false;
    ASSERT_TRUE(run(session.connect(grant(), QByteArray(32, 'k'), CallState::Media::Audio, {})).ok());
    EXPECT_TRUE(events.empty());

    session.automaticallyReady = true;
    ASSERT_TRUE(run(session.connect(grant(), QByteArray(32, 'k'), CallState::Media::Video, {})).ok());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events.front().is<Event::Ready>());
    // Both connects are counted, although only the second delivered an event.
    EXPECT_EQ(session.connectionCount, 2);
    EXPECT_EQ(session.lastMedia, CallState::Media::Video);
}

TEST_F(MockCallMediaSessionTest, RefreshDevicesDeliversTheCatalogueAndNothingWithoutAHandler) {
    // Without a handler the event is dropped, not kept: after listen() just the second refresh is
    // recorded.
    session.refreshDevices();
    listen();
    // Alters the catalogue between the refreshes, so the event must carry its present value.
    session.catalog.selectedCameraID.reset();
    session.refreshDevices();
    ASSERT_EQ(events.size(), 1u);
    const auto* changed = events.front().as<Event::DevicesChanged>();
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->catalog, session.catalog);
}

TEST_F(MockCallMediaSessionTest, HeldConnectWaitsForReleaseOrItsStopAndThenAnswers) {
    listen();
    session.holdConnects = true;
    auto released = start(session.connect(grant(), QByteArray(32, 'k'), CallState::Media::Audio, {}));
    std::stop_source stop;
    // Set for the second connect, which must still end as cancelled: the stop takes precedence
    // over the configured failure.
    session.connectFailure = QStringLiteral("нет");
    auto stopped =
        start(session.connect(grant(), QByteArray(32, 'k'), CallState::Media::Audio, {}, stop.get_token()));
    // Both connects must be held before the stop, or the test would not show that it ends one and
    // leaves the other waiting.
    ASSERT_TRUE(waitUntil([&] { return session.heldConnects() == 2; }));

    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return stopped->finished; }));
    EXPECT_NE(stopped->errorAs<CancellationError>(), nullptr);
    EXPECT_FALSE(released->finished);

    // Cleared before the release, so the first connect can answer with success.
    session.connectFailure.reset();
    session.releaseHeldConnects();
    ASSERT_TRUE(waitUntil([&] { return released->finished; }));
    EXPECT_TRUE(released->ok());
    // One event for two connects: the stopped one reports no Ready.
    EXPECT_EQ(events.size(), 1u);
}

TEST(UnavailableCallMediaSessionTest, ConnectFailsWithItsTextAndTheCatalogueIsEmpty) {
    UnavailableCallMediaSession session;
    std::vector<Event> events;
    session.setOnEvent([&](const Event& event) { events.push_back(event); });

    const auto connected = run(session.connect(grant(), QByteArray(32, 'k'), CallState::Media::Audio, {}));
    const auto* error = connected.errorAs<LiveError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->description(), UnavailableCallMediaSession::unavailableText());
    EXPECT_TRUE(events.empty()) << "a failed connect delivers no event";

    // Refreshing still reports after the failed connect; the event equals a default
    // DevicesChanged, whose catalogue is empty.
    session.refreshDevices();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front(), Event(Event::DevicesChanged{}));
    // Disconnecting must succeed even though no connection was ever made.
    EXPECT_TRUE(run(session.disconnect()).ok());
}

// One colour throughout, so a single pixel is enough to tell which frame a host holds.
QImage solid(QColor colour, QSize size = QSize(8, 6)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The colour at the centre of what the host holds now; invalid while it holds nothing.
QColor shown(const CallVideoHost& host) {
    const QImage& image = host.frame();
    if (image.isNull()) {
        return {};
    }
    // Integer halves stay inside the image: 8 by 6 gives pixel (4, 3).
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// A frame holding a copy of `image`'s pixels, as a camera or player hands them on.
QVideoFrame frameHolding(const QImage& image) {
    // ARGB32 keeps all channels of a pixel together in one plane, so plane 0 below holds the whole
    // picture.
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(
        QVideoFrameFormat(pixels.size(), QVideoFrameFormat::pixelFormatFromImageFormat(pixels.format())));
    // The frame's memory is accessible only while mapped. If mapping fails, an invalid frame is
    // returned, which the caller can test with isValid().
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    // Rows are copied one at a time because the two buffers may pad them differently. A 4-pixel
    // row has 16 bytes; if the frame's rows lay 32 bytes apart, 16 would be copied and the next
    // row would start at 32. The smaller stride keeps each copy within both buffers.
    for (int y = 0; y < pixels.height(); ++y) {
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), pixels.constScanLine(y),
                    size_t(std::min<qsizetype>(pixels.bytesPerLine(), frame.bytesPerLine(0))));
    }
    // Ends the write access, so the frame can be mapped again for reading.
    frame.unmap();
    return frame;
}

TEST(CallVideoFrameSourceTest, FrameRoundTripsThroughAVideoFrameWithItsPixels) {
    QImage image(4, 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    // One blue pixel in the last corner of a red image would reveal flipped rows or columns, as
    // well as swapped red and blue channels.
    image.setPixelColor(3, 1, Qt::blue);
    const QVideoFrame frame = frameHolding(image);
    ASSERT_TRUE(frame.isValid());
    const QImage back = imageFromVideoFrame(frame).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(back.size(), QSize(4, 2));
    EXPECT_EQ(back.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(back.pixelColor(3, 1), QColor(Qt::blue));
}

TEST(CallVideoFrameSourceTest, MountShowsTheLatestFrameAtOnceAndThenEveryNewOneWithTheMirrorFlag) {
    CallVideoHost host;
    auto source = std::make_shared<CallVideoFrameSource>();
    // Presented before any host is mounted, so the source has to remember its latest frame for the
    // mount to show it.
    source->present(solid(Qt::red));

    source->mount(host, true);
    EXPECT_TRUE(host.shows(source.get()));
    EXPECT_TRUE(host.isMirrored());
    EXPECT_EQ(shown(host), QColor(Qt::red));

    source->present(solid(Qt::green));
    EXPECT_EQ(shown(host), QColor(Qt::green));

    // Mounting again into the same host replaces the placement; it is still one host.
    source->mount(host, false);
    EXPECT_FALSE(host.isMirrored());
    EXPECT_EQ(source->hostCount(), 1);
}

TEST(CallVideoFrameSourceTest, ANewSourceDisplacesTheOldOneWhoseUnmountThenLeavesTheHostAlone) {
    CallVideoHost host;
    auto old = std::make_shared<CallVideoFrameSource>();
    auto replacement = std::make_shared<CallVideoFrameSource>();
    old->mount(host, false);
    // A host has one source at a time, so this mount takes it over from `old`.
    replacement->mount(host, true);
    replacement->present(solid(Qt::blue));

    old->present(solid(Qt::red));
    EXPECT_EQ(shown(host), QColor(Qt::blue)) << "a displaced source no longer feeds the host";
    // unmount has to check that the host still shows this source; clearing it regardless would
    // blank the replacement's picture.
    old->unmount(host);
    EXPECT_TRUE(host.shows(replacement.get()));
    EXPECT_EQ(shown(host), QColor(Qt::blue));
    EXPECT_EQ(old->hostCount(), 0);

    replacement->unmount(host);
    EXPECT_EQ(host.source(), nullptr);
    EXPECT_TRUE(host.frame().isNull()) << "unmounting leaves the host blank";
}

TEST(CallVideoFrameSourceTest, SourceGoneBlanksItsHostsAndHostGoneIsSkipped) {
    CallVideoHost kept;
    auto host = std::make_unique<CallVideoHost>();
    auto source = std::make_shared<CallVideoFrameSource>();
    source->mount(kept, false);
    source->mount(*host, false);
    source->present(solid(Qt::red));

    // Destroyed while still mounted: the next present must pass over it, and the host count drops
    // from 2 to 1.
    host.reset();
    source->present(solid(Qt::green));
    EXPECT_EQ(source->hostCount(), 1);
    EXPECT_EQ(shown(kept), QColor(Qt::green));

    // This is the test's only owning pointer and a mounted host does not keep its source alive, so
    // the source is destroyed here and must clear the remaining host.
    source.reset();
    EXPECT_EQ(kept.source(), nullptr);
    EXPECT_TRUE(kept.frame().isNull());
}

} // namespace
