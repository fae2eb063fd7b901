#include "dev/launcher/LeftoverFolders.h"

#include "support/Coro.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

using namespace devlauncher;

namespace {

// A data folder of a run, with a decrypted attachment in it as the chats leave them.
QString runFolder(const QTemporaryDir& parent, const QString& name) {
    const QString folder = parent.filePath(name);
    const QString opened = QDir(folder).filePath(QStringLiteral("user-data/VelarinChatOpened/account"));
    EXPECT_TRUE(QDir().mkpath(opened));
    QFile file(QDir(opened).filePath(QStringLiteral("blob-photo.jpg")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("decrypted");
    return folder;
}

} // namespace

// A run killed with SIGKILL leaves its folder; the next start removes it, and only it: the folders of
// runs still going (another process, this one), unmarked folders and others' names stay.
TEST(LeftoverFoldersTest, AStartRemovesTheFoldersOfKilledRunsOnly) {
    QTemporaryDir parent;
    QProcess killed;
    killed.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(killed.waitForStarted());
    QProcess running;
    running.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(running.waitForStarted());

    const QString ofKilled = runFolder(parent, QStringLiteral("velarin-dev-killed"));
    ASSERT_TRUE(LeftoverFolders::mark(ofKilled, killed.processId()));
    const QString ofRunning = runFolder(parent, QStringLiteral("velarin-dev-running"));
    ASSERT_TRUE(LeftoverFolders::mark(ofRunning, running.processId()));
    const QString ofThisRun = runFolder(parent, QStringLiteral("velarin-dev-this"));
    ASSERT_TRUE(LeftoverFolders::mark(ofThisRun));
    const QString unmarked = runFolder(parent, QStringLiteral("velarin-dev-unmarked"));
    const QString otherName = runFolder(parent, QStringLiteral("other-killed"));
    ASSERT_TRUE(LeftoverFolders::mark(otherName, killed.processId()));

    ::kill(pid_t(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished());

    EXPECT_EQ(LeftoverFolders::sweep(parent.path(), QStringLiteral("velarin-dev-")), 1);
    EXPECT_FALSE(QFileInfo::exists(ofKilled));
    EXPECT_TRUE(QFileInfo::exists(ofRunning));
    EXPECT_TRUE(QFileInfo::exists(ofThisRun));
    EXPECT_TRUE(QFileInfo::exists(unmarked));
    EXPECT_TRUE(QFileInfo::exists(otherName));
    running.kill();
    running.waitForFinished();
}

// A killed run's folder that a live run took over (through --data-dir): held, it stays whatever its
// mark says; kept, it stays once that run has ended too. Only a folder neither held nor kept goes.
TEST(LeftoverFoldersTest, AFolderThatALiveRunHoldsOrKeepsIsNeverRemoved) {
    QTemporaryDir parent;
    QProcess killed;
    killed.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(killed.waitForStarted());
    const QString held = runFolder(parent, QStringLiteral("velarin-dev-held"));
    const QString kept = runFolder(parent, QStringLiteral("velarin-dev-kept"));
    const QString left = runFolder(parent, QStringLiteral("velarin-dev-left"));
    for (const QString& folder : {held, kept, left}) {
        ASSERT_TRUE(LeftoverFolders::mark(folder, killed.processId()));
    }
    ::kill(pid_t(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished());

    auto hold = LeftoverFolders::hold(held);
    ASSERT_TRUE(hold);
    ASSERT_TRUE(LeftoverFolders::keep(kept));
    EXPECT_EQ(LeftoverFolders::sweep(parent.path(), QStringLiteral("velarin-dev-")), 1);
    EXPECT_TRUE(QFileInfo::exists(held));
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(left));

    hold.reset();
    EXPECT_EQ(LeftoverFolders::sweep(parent.path(), QStringLiteral("velarin-dev-")), 1);
    EXPECT_FALSE(QFileInfo::exists(held));
    EXPECT_TRUE(QFileInfo::exists(kept));
}

// velarin-dev itself, started as processes of their own with a private temporary folder.
class VelarinDevRunsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo(m_program).isExecutable()) {
            GTEST_SKIP() << "velarin-dev is not built";
        }
        m_environment.insert(QStringLiteral("TMPDIR"), m_temporary.path());
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void TearDown() override {
        for (const auto& run : m_runs) {
            run->kill();
            run->waitForFinished();
        }
    }

    [[nodiscard]] QStringList runFolders() const {
        return QDir(m_temporary.path())
            .entryList({QStringLiteral("velarin-dev-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // A started run, killed at the test's end; none when it did not start.
    QProcess* start(const QStringList& arguments = {}) {
        QProcess& run = *m_runs.emplace_back(std::make_unique<QProcess>());
        run.setProcessEnvironment(m_environment);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(m_program, arguments);
        return run.waitForStarted() ? &run : nullptr;
    }

    static void kill(QProcess& run) {
        ::kill(pid_t(run.processId()), SIGKILL);
        run.waitForFinished();
    }

    // A run has begun once its folder holds its settings folder.
    [[nodiscard]] QString begunRunOtherThan(const QStringList& others) const {
        for (const QString& name : runFolders()) {
            const QString folder = m_temporary.filePath(name);
            if (!others.contains(folder) &&
                QFileInfo::exists(QDir(folder).filePath(QStringLiteral("settings")))) {
                return folder;
            }
        }
        return {};
    }

    [[nodiscard]] QString waitForRunOtherThan(const QStringList& others) const {
        testing_support::waitUntil([&] { return !begunRunOtherThan(others).isEmpty(); }, 30000);
        return begunRunOtherThan(others);
    }

    // A run killed with SIGKILL after an attachment was opened into its folder: the folder it left.
    [[nodiscard]] QString killedRunWithAnAttachment() {
        QProcess* const run = start();
        if (!run) {
            return {};
        }
        const QString left = waitForRunOtherThan({});
        const QString opened = QDir(left).filePath(QStringLiteral("user-data/VelarinChatOpened/account"));
        QDir().mkpath(opened);
        QFile attachment(QDir(opened).filePath(QStringLiteral("blob-photo.jpg")));
        if (!left.isEmpty() && attachment.open(QIODevice::WriteOnly)) {
            attachment.write("decrypted");
            attachment.close();
        }
        kill(*run);
        return attachment.exists() ? left : QString();
    }

private:
    const QString m_program = QDir(QCoreApplication::applicationDirPath())
                                  .filePath(QStringLiteral("../../../dev/launcher/velarin-dev"));
    QTemporaryDir m_temporary;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    std::vector<std::unique_ptr<QProcess>> m_runs;
};

TEST_F(VelarinDevRunsTest, TheNextStartRemovesTheFolderOfARunKilledAfterOpeningAnAttachment) {
    const QString left = killedRunWithAnAttachment();
    ASSERT_FALSE(left.isEmpty());

    ASSERT_TRUE(start());
    ASSERT_FALSE(waitForRunOtherThan({left}).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(runFolders().size(), 1);
}

// The killed run's folder taken over with --data-dir is the user's from then on: a start while that
// run goes on, or after it was killed too, leaves it and what it holds.
TEST_F(VelarinDevRunsTest, AKilledRunsFolderReusedThroughDataDirIsNeverRemoved) {
    const QString left = killedRunWithAnAttachment();
    ASSERT_FALSE(left.isEmpty());
    const QString attachment =
        QDir(left).filePath(QStringLiteral("user-data/VelarinChatOpened/account/blob-photo.jpg"));
    const QString mark = QDir(left).filePath(QStringLiteral(".velarin-dev-process"));
    ASSERT_TRUE(QFileInfo::exists(mark));

    QProcess* const reusing = start({QStringLiteral("--data-dir"), left});
    ASSERT_TRUE(reusing);
    // The killed run's mark goes once the folder is taken over.
    ASSERT_TRUE(testing_support::waitUntil([&] { return !QFileInfo::exists(mark); }, 30000));
    ASSERT_TRUE(start());
    const QString duringFolder = waitForRunOtherThan({left});
    ASSERT_FALSE(duringFolder.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(attachment));

    kill(*reusing);
    ASSERT_TRUE(start());
    ASSERT_FALSE(waitForRunOtherThan({left, duringFolder}).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(attachment));
    EXPECT_EQ(runFolders().size(), 3);
}

// A process id taken over by another process no longer names the run that marked the folder.
TEST(LeftoverFoldersTest, AMarkWhoseProcessIdWasTakenOverIsGone) {
    QTemporaryDir parent;
    const QString folder = runFolder(parent, QStringLiteral("velarin-dev-reused"));
    QFile mark(QDir(folder).filePath(QStringLiteral(".velarin-dev-process")));
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.write(QByteArray::number(QCoreApplication::applicationPid()) + " 1\n");
    mark.close();
    EXPECT_EQ(LeftoverFolders::sweep(parent.path(), QStringLiteral("velarin-dev-")), 1);
    EXPECT_FALSE(QFileInfo::exists(folder));
}
