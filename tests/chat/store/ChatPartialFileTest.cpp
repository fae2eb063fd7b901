#include "chat/store/ChatPartialFile.h"

#include "support/Coro.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QStringList partialFiles(const QTemporaryDir& folder) {
    return QDir(folder.path()).entryList({QStringLiteral(".partial-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

// The writer is another process (flock(1) holding the file as a download does): its partial file
// stays through a sweep while it runs, and goes with the next sweep once it was killed.
TEST(ChatPartialFileTest, APartialFileOfAnotherProcessStaysWhileItRunsAndGoesOnceItWasKilled) {
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral(".partial-0ther1"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("decrypted");
    file.close();
    QProcess writer;
    writer.start(QStringLiteral("flock"),
                 {QStringLiteral("--exclusive"), QStringLiteral("--close"), path, QStringLiteral("sh"),
                  QStringLiteral("-c"), QStringLiteral("echo locked; exec sleep 600")});
    if (!writer.waitForStarted()) {
        GTEST_SKIP() << "flock(1) is not installed";
    }
    ASSERT_TRUE(testing_support::waitUntil([&] { return writer.canReadLine(); }, 10000));

    EXPECT_EQ(ChatPartialFile::removeAbandoned(folder.path()), 0);
    EXPECT_TRUE(QFile::exists(path));

    ::kill(pid_t(writer.processId()), SIGKILL);
    ASSERT_TRUE(writer.waitForFinished());
    EXPECT_EQ(ChatPartialFile::removeAbandoned(folder.path()), 1);
    EXPECT_TRUE(partialFiles(folder).isEmpty());
}

// Written under a partial name; the commit gives it its name, a file dropped uncommitted leaves
// nothing, and a sweep never takes either away from this process's writer.
TEST(ChatPartialFileTest, AWriterOfThisProcessKeepsItsFileThroughASweepUntilItCommitsOrDrops) {
    QTemporaryDir folder;
    const QString destination = QDir(folder.path()).filePath(QStringLiteral("done.bin"));
    {
        ChatPartialFile dropped(folder.path());
        ChatPartialFile committed(folder.path());
        committed.write("first ");
        EXPECT_EQ(ChatPartialFile::removeAbandoned(folder.path()), 0);
        committed.write("second");
        EXPECT_EQ(partialFiles(folder).size(), 2);
        committed.commit(destination);
    }
    EXPECT_TRUE(partialFiles(folder).isEmpty());
    QFile file(destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("first second"));
}
