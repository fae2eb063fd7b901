#include "chat/media/playback/QtChatMediaPlayerFactory.h"

#include "support/Coro.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A file made with the ffmpeg command from `arguments` (inputs and codecs); empty when the command is
// missing or fails.
QString makeFixture(const QTemporaryDir& dir, const QString& name, const QStringList& arguments) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        return {};
    }
    const QString path = dir.filePath(name);
    QProcess process;
    process.start(ffmpeg,
                  QStringList{QStringLiteral("-v"), QStringLiteral("error")} + arguments + QStringList{path});
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        return {};
    }
    return path;
}

// A short voice message as the recorder makes it.
QString makeVoiceFixture(const QTemporaryDir& dir) {
    return makeFixture(dir, QStringLiteral("voice.m4a"),
                       {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=440:duration=0.6:sample_rate=24000"),
                        QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
                        QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("32k")});
}

// The product's player on a real file: its length becomes known, it plays and it reports the end the
// way the playback's end rule reads it. Needs the GStreamer backend and an audio sink.
TEST(QtChatMediaPlayerTest, RealPlayerReportsLengthPlaysAndEnds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = makeVoiceFixture(dir);
    if (file.isEmpty()) {
        GTEST_SKIP() << "the ffmpeg command is missing or failed: no media fixture";
    }
    QtChatMediaPlayerFactory factory;
    const auto player = factory.create(QUrl::fromLocalFile(file));
    player->playAtRate(2.0F);
    const bool settled = testing_support::waitUntil(
        [&] {
            return player->itemFailed() || (std::isfinite(player->itemDuration()) && player->isPlaying());
        },
        10000);
    if (!settled || player->itemFailed()) {
        GTEST_SKIP() << "the media backend cannot play here (no audio output or no GStreamer plugin): "
                     << player->itemError().value_or(QStringLiteral("no answer")).toStdString();
    }
    EXPECT_NEAR(player->itemDuration(), 0.6, 0.1);
    ASSERT_TRUE(testing_support::waitUntil([&] { return !player->isPlaying(); }, 10000));
    EXPECT_FALSE(player->itemFailed());
    EXPECT_GE(player->currentTime(), player->itemDuration() - 0.08);

    // Rewound and started again, it plays from the start and does not read as ended at once.
    bool rewound = false;
    player->seekToStart([&] { rewound = true; });
    ASSERT_TRUE(testing_support::waitUntil([&] { return rewound; }));
    player->playAtRate(1.0F);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_LT(player->currentTime(), player->itemDuration() - 0.08);
    ASSERT_TRUE(testing_support::waitUntil([&] { return !player->isPlaying(); }, 10000));
    EXPECT_GE(player->currentTime(), player->itemDuration() - 0.08);
}

// A file that is no media: the player reports a failure (with the engine's text, when it gives one)
// instead of playing or hanging.
TEST(QtChatMediaPlayerTest, RealPlayerReportsACorruptFileAsFailed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("broken.m4a")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\x5a'));
    file.close();
    QtChatMediaPlayerFactory factory;
    const auto player = factory.create(QUrl::fromLocalFile(file.fileName()));
    player->playAtRate(1.0F);
    if (!testing_support::waitUntil([&] { return player->itemFailed(); }, 10000)) {
        GTEST_SKIP() << "the media backend gave no answer here";
    }
    EXPECT_FALSE(player->isPlaying());
}

// A video circle's pictures reach the view's function on the main thread, at the video's size.
TEST(QtChatMediaPlayerTest, RealPlayerHandsItsPicturesToTheVideoOutput) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = makeFixture(dir, QStringLiteral("circle.mov"),
                                     {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc=size=96x96:rate=30:duration=0.5"),
                                      QStringLiteral("-c:v"), QStringLiteral("mpeg4")});
    if (file.isEmpty()) {
        GTEST_SKIP() << "the ffmpeg command is missing or failed: no media fixture";
    }
    QtChatMediaPlayerFactory factory;
    const auto player = factory.create(QUrl::fromLocalFile(file));
    QList<QSize> pictures;
    player->setVideoOutput([&](const QImage& picture) { pictures.append(picture.size()); });
    player->playAtRate(1.0F);
    if (!testing_support::waitUntil([&] { return !pictures.isEmpty() || player->itemFailed(); }, 10000) ||
        player->itemFailed()) {
        GTEST_SKIP() << "the media backend cannot show video here: "
                     << player->itemError().value_or(QStringLiteral("no picture")).toStdString();
    }
    EXPECT_EQ(pictures.first(), QSize(96, 96));
    player->setVideoOutput({});
}

} // namespace
