/*
 * Drives squareVideoForStreaming with a fake prober and a fake exporter, but with real files in
 * temporary directories. The probe's answer gives the geometry, the caller's closure gives the
 * output path, and the exporter writes there away from the main thread. The tests end this path at
 * different points: success, a failure at a chosen step, or a stop before or during the export.
 * Two rules hold throughout: the recording is left in place, and a draft remains only when the
 * export succeeded.
 */
#include "chat/media/export/ChatSquareVideoExport.h"

#include "FakeChatMediaProber.h"
#include "FakeChatVideoExporter.h"
#include "support/Coro.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using Behaviour = FakeChatVideoExporter::Behaviour;

class ChatSquareVideoExportTest : public testing::Test {
protected:
    // The preparation is in SetUp because ASSERT cannot be used in a constructor, and a fatal
    // failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(m_drafts.isValid());
        ASSERT_TRUE(m_sources.isValid());
        m_recording = m_sources.filePath(QStringLiteral("recording.mov"));
        QFile file(m_recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The content is not a video. The fakes answer for it, so only the file's presence
        // matters. QFile closes and flushes it on leaving this function.
        file.write("recorded");
    }

    // Gives a closure and not a path, so the name is made when the export asks for it, with a new
    // UUID each time. It captures `this` and must not outlive the fixture.
    ChatSquareVideoExport::DraftPath draftPath() {
        return [this] {
            return m_drafts.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                     QStringLiteral(".mov"));
        };
    }

    // Runs the task to its end before returning. The default token has no stop source behind it,
    // so such a run cannot be cancelled.
    testing_support::Outcome<QString> square(std::stop_token stop = {}) {
        return testing_support::run(m_export.squareVideoForStreaming(m_recording, draftPath(), stop));
    }

    [[nodiscard]] QStringList draftsLeft() const { return QDir(m_drafts.path()).entryList(QDir::Files); }

    QTemporaryDir m_drafts;
    QTemporaryDir m_sources;
    QString m_recording;
    // The fixture keeps its own share of both fakes, so tests can set them up and inspect them
    // after a run. They are declared before m_export, whose initialiser uses them.
    std::shared_ptr<FakeChatMediaProber> m_prober = std::make_shared<FakeChatMediaProber>();
    std::shared_ptr<FakeChatVideoExporter> m_exporter = std::make_shared<FakeChatVideoExporter>();
    ChatSquareVideoExport m_export{m_prober, m_exporter};
};

TEST_F(ChatSquareVideoExportTest, ExportsTheCentreSquareIntoAFreshDraftAndLeavesTheRecording) {
    // The answer is tied to the recording's path; a recording without one counts as unreadable.
    m_prober->answer(m_recording, fakeVideoProbe(640, 480));
    const auto outcome = square();
    ASSERT_TRUE(outcome.ok());
    const QString output = *outcome.value;
    EXPECT_NE(output, m_recording);
    EXPECT_TRUE(output.startsWith(m_drafts.path()));
    EXPECT_TRUE(QFile::exists(output));
    EXPECT_TRUE(QFile::exists(m_recording));
    EXPECT_NE(m_exporter->exportThread(), QThread::currentThread()); // never on the main thread
    const auto request = m_exporter->lastRequest();
    // Empty if the exporter was never called, so this has to hold before the fields are read.
    ASSERT_TRUE(request);
    EXPECT_EQ(request->source, m_recording);
    EXPECT_EQ(request->output, output);
    EXPECT_EQ(request->geometry.side, 480);
    // For 640 × 480 the side is 480 and (640 - 480) / 2 = 80 is cut from each side.
    EXPECT_EQ(request->geometry.sourceCrop, QRect(80, 0, 480, 480));
}

// One row says how far the export gets and what then goes wrong; the steps before that point are
// set to work, so the expected text can only come from the one at fault.
struct FailureCase {
    const char* name;
    std::optional<ChatMediaProbe> probe; // none: the recording cannot be read
    bool encoderAvailable;
    bool draftNameFails;
    Behaviour behaviour;
    QString text;
    bool exports; // whether the encoder was reached at all
};

// It has a sound track and a duration, so the missing video track is what the export has to object
// to.
ChatMediaProbe audioOnly() {
    ChatMediaProbe probe;
    probe.audioTrackCount = 1;
    probe.durationSeconds = 2;
    return probe;
}

// These two are raised by the test's own closure and exporter, and must reach the caller
// unchanged.
const QString kDraftNameText = QStringLiteral("Папка черновиков недоступна.");
const QString kDiskFullText = QStringLiteral("На диске нет места.");

// WithParamInterface adds the parameter alone. TestWithParam would bring in testing::Test a second
// time beside the one the fixture already has.
class ChatSquareVideoExportFailures : public ChatSquareVideoExportTest,
                                      public testing::WithParamInterface<FailureCase> {};

TEST_P(ChatSquareVideoExportFailures, ShowTheirTextAndLeaveNoDraftBehind) {
    const FailureCase& c = GetParam();
    if (c.probe) {
        m_prober->answer(m_recording, *c.probe);
    }
    m_exporter->setAvailable(c.encoderAvailable);
    m_exporter->setBehaviour(c.behaviour);
    // Set for every case, but `behaviour` decides whether it is used: with FailWithoutError the
    // general text is expected although this error is at hand.
    m_exporter->failWith(std::make_exception_ptr(CodedError(28, kDiskFullText)));
    ChatSquareVideoExport::DraftPath names = draftPath();
    if (c.draftNameFails) {
        // The return type is written out because the body only throws; it would otherwise be
        // deduced as void and not fit a closure that gives a QString.
        names = []() -> QString { throw LiveError(kDraftNameText); };
    }
    const auto outcome = testing_support::run(m_export.squareVideoForStreaming(m_recording, names, {}));
    ASSERT_TRUE(outcome.finished);
    ASSERT_TRUE(outcome.error);
    // The injected LiveError and CodedError are both read through VelarinError, so one check
    // serves all rows.
    const auto* error = outcome.errorAs<VelarinError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->description(), c.text);
    // Tells a refusal before the encoder from a failure inside it, which the text alone would not
    // prove.
    EXPECT_EQ(m_exporter->exportCount(), c.exports ? 1 : 0);
    EXPECT_TRUE(draftsLeft().isEmpty()) << draftsLeft().join(u',').toStdString();
    EXPECT_TRUE(QFile::exists(m_recording));
}

// In the degenerate row the 1 × 1 frame gives a side of 0, and the geometry's own text comes
// through. In the draft name row the encoder is available yet not reached, so the name must be
// obtained before the export begins.
INSTANTIATE_TEST_SUITE_P(
    Table, ChatSquareVideoExportFailures,
    testing::Values(FailureCase{"Unreadable", std::nullopt, true, false, Behaviour::Succeed,
                                QStringLiteral("Не удалось прочитать медиафайл."), false},
                    FailureCase{"NoVideoTrack", audioOnly(), true, false, Behaviour::Succeed,
                                QStringLiteral("В исходном видео нет видеодорожки."), false},
                    FailureCase{"DegenerateFrame", fakeVideoProbe(1, 1), true, false, Behaviour::Succeed,
                                QStringLiteral("Не удалось определить размер видеокружка."), false},
                    FailureCase{"NoEncoder", fakeVideoProbe(640, 480), false, false, Behaviour::Succeed,
                                QStringLiteral("Обрезка видеокружка недоступна."), false},
                    FailureCase{"NoDraftName", fakeVideoProbe(640, 480), true, true, Behaviour::Succeed,
                                kDraftNameText, false},
                    FailureCase{"ExportFailsWithoutItsOwnError", fakeVideoProbe(640, 480), true, false,
                                Behaviour::FailWithoutError,
                                QStringLiteral("Не удалось обрезать видеокружок."), true},
                    FailureCase{"ExportFailsWithItsOwnError", fakeVideoProbe(640, 480), true, false,
                                Behaviour::FailWithError, kDiskFullText, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ChatSquareVideoExportTest, CancelDuringTheExportEndsCancelledOnceTheWorkerLetGoAndRemovesTheOutput) {
    m_prober->answer(m_recording, fakeVideoProbe(640, 480));
    m_exporter->setBehaviour(Behaviour::RunUntilCancelled);
    std::stop_source stop;
    // Started and not run to the end, since the test has to act while the export is under way.
    const auto outcome =
        testing_support::start(m_export.squareVideoForStreaming(m_recording, draftPath(), stop.get_token()));
    // Without this wait the stop could come before the export began, which is the case of the next
    // test.
    ASSERT_TRUE(testing_support::waitUntil([&] { return m_exporter->isRunning(); }));
    EXPECT_EQ(draftsLeft().size(), 1); // the export's file exists while it runs
    stop.request_stop();
    // The fake works until it is cancelled, so finishing at all shows that the stop reached the
    // worker.
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
    EXPECT_NE(outcome->errorAs<CancellationError>(), nullptr);
    EXPECT_TRUE(draftsLeft().isEmpty());
    EXPECT_TRUE(QFile::exists(m_recording));
}

TEST_F(ChatSquareVideoExportTest, StoppedBeforeTheExportNeverStartsIt) {
    // The probe is a good one, so the stop alone accounts for the export not starting.
    m_prober->answer(m_recording, fakeVideoProbe(640, 480));
    std::stop_source stop;
    stop.request_stop();
    const auto outcome = square(stop.get_token());
    EXPECT_NE(outcome.errorAs<CancellationError>(), nullptr);
    EXPECT_EQ(m_exporter->exportCount(), 0);
    EXPECT_TRUE(draftsLeft().isEmpty());
}

} // namespace
