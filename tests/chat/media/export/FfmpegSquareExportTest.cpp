/*
 * Makes short movies with the ffmpeg command line, exports them as squares and reads the copies
 * back through ffprobe, a scan of their boxes and decoded pixels. The fixture keeps recordings and
 * drafts in two temporary directories, so a listing of the drafts directory shows what an export
 * left behind. Its three parameterized suites go through `square()`, which hands the export a
 * callback naming the output; the last two tests call the exporter itself with a ready request. A
 * recording has to be complete, with its matrix already patched, before the export starts.
 */
#include "chat/media/export/ChatSquareVideoExport.h"
#include "chat/media/ffmpeg/FfmpegMediaProber.h"
#include "chat/media/ffmpeg/FfmpegSquareVideoExporter.h"

#include "MovieFixtures.h"
#include "support/Coro.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

namespace {

using namespace movie_fixtures;

// Google Test builds a new fixture object for each test, so both directories start empty and no
// draft of one test can reach the count of another.
class FfmpegSquareExportTest : public testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without the
    // tools reports a skip, not a failure. A directory that could not be created ends the test
    // here too, before a path is built from it.
    void SetUp() override {
        if (!haveTools()) {
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the test movies";
        }
        ASSERT_TRUE(m_drafts.isValid());
        ASSERT_TRUE(m_sources.isValid());
    }

    [[nodiscard]] QString source(const QString& name) const { return m_sources.filePath(name); }

    // Runs the export to its end, or until the limit of 60000 passes. A failure comes back inside
    // the outcome and is not thrown, so the bad-input tests can look at it in the same way as the
    // good ones look at the value.
    testing_support::Outcome<QString> square(const QString& recording) {
        const QString drafts = m_drafts.path();
        return testing_support::run(m_export.squareVideoForStreaming(recording,
                                                                     [drafts] {
                                                                         // A new UUID for each call keeps a second draft from
                                                                         // landing on the first. The directory is captured by
                                                                         // value, so the callback does not depend on this
                                                                         // function's locals.
                                                                         return drafts + u'/' +
                                                                                QUuid::createUuid().toString(
                                                                                    QUuid::WithoutBraces) +
                                                                                QStringLiteral(".mov");
                                                                     },
                                                                     {}),
                                    60000);
    }

    [[nodiscard]] QStringList draftsLeft() const { return QDir(m_drafts.path()).entryList(QDir::Files); }

    QTemporaryDir m_drafts;
    QTemporaryDir m_sources;
    // Has to stay above `m_export`: members are initialized in the order of their declaration, and
    // the export's initializer copies this pointer.
    std::shared_ptr<FfmpegMediaProber> m_prober = std::make_shared<FfmpegMediaProber>();
    ChatSquareVideoExport m_export{m_prober, std::make_shared<FfmpegSquareVideoExporter>()};
};

// One recording and the side its square copy must have.
struct RealExport {
    const char* name;
    MovieRecipe recipe;
    // Written over the finished recording's track header; when empty, the matrix ffmpeg stored is
    // kept.
    std::optional<std::array<int32_t, 9>> matrix;
    // Expected width and height in pixels. In the rows it is the shorter side, made even: 640x480
    // gives 480 and 481x361 gives 360.
    int side;
};

class FfmpegSquareExports : public FfmpegSquareExportTest, public testing::WithParamInterface<RealExport> {};

TEST_P(FfmpegSquareExports, AreUprightSquaresAtThirtyFramesWithTheSoundAndTheIndexFirst) {
    const RealExport& row = GetParam();
    const QString recording = source(QStringLiteral("recording.mov"));
    ASSERT_TRUE(makeMovie(recording, row.recipe));
    // Patched after encoding, so just the header changes: the stored frame is still 640x480, and
    // only the matrix says that it is shown as 480x640.
    if (row.matrix) {
        ASSERT_TRUE(setDisplayMatrix(recording, *row.matrix));
    }

    const auto outcome = square(recording);
    ASSERT_TRUE(outcome.ok()) << (outcome.error ? describeError(outcome.error).toStdString() : "");
    const QString output = *outcome.value;
    EXPECT_TRUE(QFile::exists(recording));
    EXPECT_EQ(draftsLeft(), QStringList{QFileInfo(output).fileName()}); // no temporary file stays

    // ffprobe answers with one "key=value" per entry and `contains` compares whole entries, so
    // "width=480" could not be satisfied by "width=4800".
    const QStringList video =
        probeStreams(output, "v:0", "stream=codec_name,profile,pix_fmt,width,height,avg_frame_rate");
    const QString side = QString::number(row.side);
    EXPECT_TRUE(video.contains("codec_name=h264")) << video.join(' ').toStdString();
    EXPECT_TRUE(video.contains("profile=Main"));
    EXPECT_TRUE(video.contains("pix_fmt=yuv420p"));
    EXPECT_TRUE(video.contains("width=" + side));
    EXPECT_TRUE(video.contains("height=" + side));
    EXPECT_TRUE(video.contains("avg_frame_rate=30/1")) << video.join(u' ').toStdString();
    const QStringList audio = probeStreams(output, "a", "stream=codec_name");
    // The list is compared as a whole, so a second sound track would fail the row just as a
    // missing one does. The row without sound expects no entry.
    EXPECT_EQ(audio, row.recipe.audio ? QStringList{"codec_name=aac"} : QStringList{});

    const QStringList boxes = topLevelBoxes(output);
    // Both boxes must be known to exist before their order is compared: `indexOf` gives -1 for a
    // missing "moov", which would pass as smaller. With the index first, a player can start before
    // it has the whole file.
    ASSERT_TRUE(boxes.contains("moov") && boxes.contains("mdat")) << boxes.join(' ').toStdString();
    EXPECT_LT(boxes.indexOf("moov"), boxes.indexOf("mdat"));

    // The copy is upright: no turn left for a player to apply.
    const ChatMediaProbe probe = m_prober->probe(output);
    ASSERT_TRUE(probe.video);
    EXPECT_TRUE(probe.video->preferredTransform.isIdentity());
    EXPECT_EQ(probe.audioTrackCount, row.recipe.audio ? 1 : 0);
    // The tolerance of 0.1 s is three frames at 30 per second, which leaves room for sound that
    // ends on a codec frame and not exactly with the picture.
    EXPECT_NEAR(probe.durationSeconds, row.recipe.seconds, 0.1);
}

// The names become part of the test names, so they must be unique and made of letters and digits.
// The turned row keeps the side of 480 because a quarter turn only swaps 640 and 480, and the
// shorter one stays the same.
INSTANTIATE_TEST_SUITE_P(
    Table, FfmpegSquareExports,
    testing::Values(RealExport{"Landscape", MovieRecipe{}, std::nullopt, 480},
                    RealExport{"TurnedByItsMatrix", MovieRecipe{}, displayMatrix(0, 1, -1, 0, 480, 0), 480},
                    RealExport{"WithoutSound", MovieRecipe{.audio = false}, std::nullopt, 480},
                    RealExport{"OddSize", MovieRecipe{.width = 481, .height = 361}, std::nullopt, 360},
                    RealExport{"AlreadyIndexedFirst", MovieRecipe{.faststart = true}, std::nullopt, 480},
                    // A sound the movie cannot hold as it is comes out as AAC.
                    RealExport{"OpusInMatroska",
                               MovieRecipe{.audioCodec = QStringLiteral("libopus"),
                                           .container = QStringLiteral("matroska")},
                               std::nullopt, 480}),
    [](const testing::TestParamInfo<RealExport>& info) { return std::string(info.param.name); });

// A blue frame with a red block at the top left of its centre square; where the block ends up shows
// which way the copy was turned.
enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

// A display matrix and the corner where the red block must end up once the copy is upright.
struct TurnCase {
    const char* name;
    std::array<int32_t, 9> matrix;
    // Expected place in the square copy, not in the stored frame, where the block is always at the
    // top left of the centre square.
    Corner corner;
    bool checkAgainstCommandLine; // the command line turns by rotation only, never by a mirror
};

class FfmpegSquareTurns : public FfmpegSquareExportTest, public testing::WithParamInterface<TurnCase> {};

// Looks at one point in each corner and returns the first red one. For a 480 pixel square the
// points lie at 60 and 420, the middle of a 120 pixel block in that corner and so well away from
// its blurred edges. Both coordinates come from the width, so the picture has to be square.
Corner redCorner(const Picture& picture) {
    const int half = picture.width / 2;
    const int quarter = picture.width / 4;
    const struct {
        Corner corner;
        int x, y;
    } probes[] = {{Corner::TopLeft, quarter / 2, quarter / 2},
                  {Corner::TopRight, half + half - quarter / 2, quarter / 2},
                  {Corner::BottomLeft, quarter / 2, half + half - quarter / 2},
                  {Corner::BottomRight, half + half - quarter / 2, half + half - quarter / 2}};
    for (const auto& probe : probes) {
        const QColor c = picture.pixel(probe.x, probe.y);
        // Wide limits instead of pure red, since the colour has been through YUV and lossy
        // encoding.
        if (c.red() > 180 && c.blue() < 80) {
            return probe.corner;
        }
    }
    // Marks the test as failed without leaving the function, which still owes a value. The
    // returned corner may happen to match the expected one, but the failure stands.
    ADD_FAILURE() << "no red corner";
    return Corner::TopLeft;
}

TEST_P(FfmpegSquareTurns, TurnTheFrameAsItsMatrixSays) {
    const TurnCase& row = GetParam();
    const QString recording = source(QStringLiteral("marked.mov"));
    MovieRecipe recipe;
    recipe.audio = false;
    recipe.seconds = 0.5;
    // The centre square of 640x480 covers x from 80 to 559, so a block drawn at x=80 starts
    // exactly at its left edge and fills 120x120 of its top left. This graph replaces the recipe's
    // size and rate, and its duration has to agree with `recipe.seconds`.
    recipe.video = QStringLiteral("color=c=blue:size=640x480:rate=30:duration=0.5,"
                                  "drawbox=x=80:y=0:w=120:h=120:color=red:t=fill");
    ASSERT_TRUE(makeMovie(recording, recipe));
    ASSERT_TRUE(setDisplayMatrix(recording, row.matrix));

    const auto outcome = square(recording);
    ASSERT_TRUE(outcome.ok()) << (outcome.error ? describeError(outcome.error).toStdString() : "");
    // `firstFrame` gives nothing when the byte count is not that of a 480x480 picture, so this
    // also checks the copy's size.
    const auto picture = firstFrame(*outcome.value, 480, 480);
    ASSERT_TRUE(picture);
    EXPECT_EQ(redCorner(*picture), row.corner);

    if (row.checkAgainstCommandLine) {
        // The command line's own reading of the matrix, cropped to the upright frame's centre square.
        const auto upright = firstFrame(recording, 480, 640);
        ASSERT_TRUE(upright);
        // The square begins (640 - 480) / 2 = 80 rows down. The rows are used at full width, so
        // one slice does it: skip 80 * 480 * 3 = 115200 bytes and take 480 * 480 * 3 = 691200.
        Picture square{480, 480, upright->rgb.mid(80 * 480 * 3, 480 * 480 * 3)};
        EXPECT_EQ(redCorner(square), row.corner);
    }
}

// A point (x, y) goes to (a*x + c*y + tx, b*x + d*y + ty); the translation brings the turned frame
// back to coordinates from zero up. For "Clockwise" that is (480 - y, x): the block at x 80 to
// 200, y 0 to 120 moves to x 360 to 480, y 80 to 200. Cropping 80 rows off the top leaves it at
// the top right. A transpose swaps x and y, so the block stays at the top left.
INSTANTIATE_TEST_SUITE_P(
    Table, FfmpegSquareTurns,
    testing::Values(TurnCase{"Upright", displayMatrix(1, 0, 0, 1, 0, 0), Corner::TopLeft, false},
                    TurnCase{"Clockwise", displayMatrix(0, 1, -1, 0, 480, 0), Corner::TopRight, true},
                    TurnCase{"Counterclockwise", displayMatrix(0, -1, 1, 0, 0, 640), Corner::BottomLeft,
                             true},
                    TurnCase{"HalfTurn", displayMatrix(-1, 0, 0, -1, 640, 480), Corner::BottomRight, false},
                    TurnCase{"Mirrored", displayMatrix(-1, 0, 0, 1, 640, 0), Corner::TopRight, false},
                    TurnCase{"Transposed", displayMatrix(0, 1, 1, 0, 0, 0), Corner::TopLeft, false}),
    [](const testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

// A way to spoil the input and the exact text the user must then see.
struct BadInput {
    const char* name;
    enum Kind { RandomBytes, Empty, Truncated, AudioOnly, EighthTurn, Missing } kind;
    QString text;
};

class FfmpegSquareBadInput : public FfmpegSquareExportTest, public testing::WithParamInterface<BadInput> {};

TEST_P(FfmpegSquareBadInput, FailsWithItsTextAndLeavesNoDraft) {
    const BadInput& row = GetParam();
    const QString recording = source(QStringLiteral("bad.mov"));
    switch (row.kind) {
    // The braces end the life of the QFile before the export starts, and its destructor flushes
    // and closes it. Without that the export could read a file still held in a buffer.
    case BadInput::RandomBytes: {
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray noise(64 * 1024, '\0');
        for (qsizetype i = 0; i < noise.size(); ++i) {
            // A fixed pattern, not a random one, so each run feeds the same bytes: 13, 151 and so
            // on, repeating after 251.
            noise[i] = static_cast<char>((i * 7919 + 13) % 251);
        }
        file.write(noise);
        break;
    }
    case BadInput::Empty: {
        QFile file(recording);
        // Opening for writing is enough to create the file with zero bytes.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        break;
    }
    case BadInput::Truncated: {
        // A recording cut off before its index, as a crash mid-recording leaves it.
        ASSERT_TRUE(makeMovie(recording, MovieRecipe{}));
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Works because the default recipe has no `faststart`: the index comes after the media
        // data, so the lost half contains it. With the index at the front, the cut file would
        // still have a readable header.
        ASSERT_TRUE(file.resize(file.size() / 2));
        break;
    }
    case BadInput::AudioOnly:
        ASSERT_TRUE(makeAudioOnly(recording, 1));
        break;
    case BadInput::EighthTurn: {
        ASSERT_TRUE(makeMovie(recording, MovieRecipe{.audio = false}));
        // 46341 / 65536 is about 0.7071. The matrix is spelled out because `displayMatrix` takes
        // whole numbers only.
        constexpr int32_t kHalfRoot = 46341; // √2/2 in 16.16
        ASSERT_TRUE(
            setDisplayMatrix(recording, {kHalfRoot, kHalfRoot, 0, -kHalfRoot, kHalfRoot, 0, 0, 0, 1 << 30}));
        break;
    }
    // No file is written, so the path leads nowhere.
    case BadInput::Missing:
        break;
    }

    const auto outcome = square(recording);
    // Checked first so that a run which hit the time limit shows up as such and not as a wrong
    // text.
    ASSERT_TRUE(outcome.finished);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(describeError(outcome.error), row.text);
    EXPECT_TRUE(draftsLeft().isEmpty()) << draftsLeft().join(' ').toStdString();
}

// Shared by the four rows whose input cannot be opened as a movie; the other two can be read and
// fail later, each with its own text.
const QString kUnreadable = QStringLiteral("Не удалось прочитать медиафайл.");

INSTANTIATE_TEST_SUITE_P(
    Table, FfmpegSquareBadInput,
    testing::Values(BadInput{"RandomBytes", BadInput::RandomBytes, kUnreadable},
                    BadInput{"Empty", BadInput::Empty, kUnreadable},
                    BadInput{"TruncatedBeforeItsIndex", BadInput::Truncated, kUnreadable},
                    BadInput{"Missing", BadInput::Missing, kUnreadable},
                    BadInput{"SoundOnly", BadInput::AudioOnly,
                             QStringLiteral("В исходном видео нет видеодорожки.")},
                    BadInput{"EighthTurn", BadInput::EighthTurn,
                             QStringLiteral("Не удалось определить размер видеокружка.")}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST_F(FfmpegSquareExportTest, ExporterStopsWhenCancelledAndLeavesNoFile) {
    const QString recording = source(QStringLiteral("recording.mov"));
    ASSERT_TRUE(makeMovie(recording, MovieRecipe{}));
    const QString output = m_drafts.filePath(QStringLiteral("square.mov"));
    ChatVideoExportHandle handle;
    // Cancelled before the call, so the result does not depend on how fast the machine encodes.
    // The request itself is valid, which leaves the cancellation as the reason for the throw.
    handle.cancel();
    const ChatVideoExportRequest request{recording, output,
                                         ChatSquareGeometry::compute(QSizeF(640, 480), QTransform())};
    EXPECT_THROW(FfmpegSquareVideoExporter().exportSquare(request, handle), CancellationError);
    EXPECT_TRUE(draftsLeft().isEmpty());
}

TEST_F(FfmpegSquareExportTest, ExporterRefusesAGeometryLargerThanTheDecodedFrame) {
    // The header's size is what the geometry was computed from; a frame of another size must never be
    // cropped with it.
    const QString recording = source(QStringLiteral("recording.mov"));
    ASSERT_TRUE(makeMovie(recording, MovieRecipe{.audio = false}));
    const QString output = m_drafts.filePath(QStringLiteral("square.mov"));
    // The geometry belongs to a 1280x960 frame while the recording has 640x480, so its crop would
    // reach past the decoded pixels. Just the throw and the absence of a file are required, not a
    // particular error type.
    const ChatVideoExportRequest request{recording, output,
                                         ChatSquareGeometry::compute(QSizeF(1280, 960), QTransform())};
    EXPECT_ANY_THROW(FfmpegSquareVideoExporter().exportSquare(request, ChatVideoExportHandle()));
    EXPECT_TRUE(draftsLeft().isEmpty());
}

} // namespace
