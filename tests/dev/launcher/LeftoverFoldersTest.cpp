#include "dev/launcher/LeftoverFolders.h"

#include "support/Coro.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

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

// velarin-dev itself: a run killed with SIGKILL after an attachment was opened into its folder, then
// a start, which removes that folder before it makes its own.
TEST(LeftoverFoldersTest, AVelarinDevKilledAfterOpeningAnAttachmentLeavesNothingAfterTheNextStart) {
    const QString program = QDir(QCoreApplication::applicationDirPath())
                                .filePath(QStringLiteral("../../../dev/launcher/velarin-dev"));
    if (!QFileInfo(program).isExecutable()) {
        GTEST_SKIP() << "velarin-dev is not built";
    }
    QTemporaryDir temporary;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const auto runFolders = [&] {
        return QDir(temporary.path())
            .entryList({QStringLiteral("velarin-dev-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    const auto startRun = [&](QProcess& run) {
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(program, {});
        return run.waitForStarted();
    };
    // A run has begun once its folder holds its settings folder.
    const auto begunRunOtherThan = [&](const QString& other) -> QString {
        for (const QString& name : runFolders()) {
            const QString folder = temporary.filePath(name);
            if (folder != other && QFileInfo::exists(QDir(folder).filePath(QStringLiteral("settings")))) {
                return folder;
            }
        }
        return {};
    };

    QProcess first;
    ASSERT_TRUE(startRun(first));
    ASSERT_TRUE(testing_support::waitUntil([&] { return !begunRunOtherThan({}).isEmpty(); }, 30000));
    const QString left = begunRunOtherThan({});
    const QString opened = QDir(left).filePath(QStringLiteral("user-data/VelarinChatOpened/account"));
    ASSERT_TRUE(QDir().mkpath(opened));
    QFile attachment(QDir(opened).filePath(QStringLiteral("blob-photo.jpg")));
    ASSERT_TRUE(attachment.open(QIODevice::WriteOnly));
    attachment.write("decrypted");
    attachment.close();
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished());
    ASSERT_TRUE(QFileInfo::exists(left));

    QProcess second;
    ASSERT_TRUE(startRun(second));
    ASSERT_TRUE(testing_support::waitUntil([&] { return !begunRunOtherThan(left).isEmpty(); }, 30000));
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(runFolders().size(), 1);
    second.kill();
    second.waitForFinished();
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
