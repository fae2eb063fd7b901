/*
 * Runs a ChatMediaCapture whose camera is a fake but whose probing and squaring work on real
 * movies made by the ffmpeg tools. A test makes a movie, has the fake camera session deliver it as
 * the recording, and drives the capture from start to stop until processing ends. It then checks
 * the attachment or the error, and which files remain in the drafts folder.
 */
#include "ChatCaptureFixture.h"

#include "../media/export/MovieFixtures.h"
#include "chat/capture/SquareExportCircleProcessing.h"
#include "chat/media/export/ChatSquareVideoExport.h"
#include "chat/media/ffmpeg/FfmpegMediaProber.h"
#include "chat/media/ffmpeg/FfmpegSquareVideoExporter.h"
#include "support/Coro.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The capture's circle finish over the product's squaring and probing on real movies.
class SquareExportCircleTest : public ChatCaptureFixture {
protected:
    void SetUp() override {
        if (!movie_fixtures::haveTools()) {
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the movies";
        }
        // One object serves as both squarer and prober of the capture, so the two roles share the
        // same exporter and media prober.
        const auto circles =
            std::make_shared<SquareExportCircleProcessing>(std::make_shared<ChatSquareVideoExport>(
                std::make_shared<FfmpegMediaProber>(), std::make_shared<FfmpegSquareVideoExporter>()));
        // this-> is needed because the new variable hides the fixture's method of the same name.
        ChatMediaCapture::Environment environment = this->environment(parent.path());
        environment.squarer = circles;
        environment.prober = circles;
        capture = std::make_unique<ChatMediaCapture>(std::move(environment));
    }

    // Records `movie` as a circle and waits until the capture has finished with it.
    void recordCircle(const QString& movie) {
        // The hook is set before the start so that the session already knows its movie when
        // recording ends. The lambda copies the path and does not depend on this call's argument
        // staying alive.
        camera->configure = [movie](capture_fakes::FakeCameraSession& session) {
            session.recordedMovie = movie;
        };
        testing_support::run(capture->startVideoCircle());
        settle();
        ASSERT_TRUE(capture->isRecordingVideo());
        advance(1s);
        capture->stopVideoCircle();
        // Stopping and squaring go on after stopVideoCircle() returns, so attachments and error
        // are final only when all three flags are down. A failed ASSERT leaves just this helper,
        // and the calling test continues with its own checks.
        ASSERT_TRUE(testing_support::waitUntil([this] {
            return !capture->isRecordingVideo() && !capture->isStoppingVideo() &&
                   !capture->isProcessingVideo();
        }));
    }

    // Kept apart from the folder given to the capture, so the made movies do not count as draft
    // files.
    QTemporaryDir sources;
};

TEST_F(SquareExportCircleTest, RecordedMovieBecomesASquareCircleWithSound) {
    const QString movie = sources.filePath(QStringLiteral("landscape.mov"));
    ASSERT_TRUE(movie_fixtures::makeMovie(movie, {}));

    recordCircle(movie);

    EXPECT_FALSE(capture->error().has_value()) << capture->error().value_or(QString()).toStdString();
    ASSERT_EQ(capture->attachments().size(), 1);
    const ChatPendingAttachment circle = capture->attachments().at(0);
    EXPECT_EQ(circle.kind, ChatPendingMediaKind::videoCircle);
    const QString squared = circle.url.toLocalFile();
    // The size must be that of the squared file, not of the movie the camera delivered.
    EXPECT_EQ(circle.size, QFileInfo(squared).size());
    ASSERT_TRUE(circle.durationMilliseconds.has_value());
    EXPECT_NEAR(*circle.durationMilliseconds, 1000, 100);
    EXPECT_EQ(
        movie_fixtures::probeStreams(squared, QStringLiteral("v:0"), QStringLiteral("stream=width,height")),
        (QStringList{QStringLiteral("width=480"), QStringLiteral("height=480")}));
    EXPECT_EQ(movie_fixtures::probeStreams(squared, QStringLiteral("a"), QStringLiteral("stream=codec_name")),
              QStringList{QStringLiteral("codec_name=aac")});
    // Only the squared copy is left of the recording.
    EXPECT_EQ(draftFiles(), QStringList{QFileInfo(squared).fileName()});
}

TEST_F(SquareExportCircleTest, SilentMovieIsRefusedAndLeavesNothing) {
    const QString movie = sources.filePath(QStringLiteral("silent.mov"));
    movie_fixtures::MovieRecipe recipe;
    // Sound is the one thing changed from the default recipe, which the test above sees accepted.
    recipe.audio = false;
    ASSERT_TRUE(movie_fixtures::makeMovie(movie, recipe));

    recordCircle(movie);

    EXPECT_TRUE(capture->attachments().isEmpty());
    // One text names all three limits (sound, 2 minutes, 50 MB), so it does not tell which of them
    // was broken.
    EXPECT_EQ(capture->error(),
              QString::fromUtf8("Видеокружок должен быть со звуком, не длиннее 2 минут и не больше 50 МБ."));
    EXPECT_TRUE(draftFiles().isEmpty());
}

} // namespace
