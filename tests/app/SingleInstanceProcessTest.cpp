#include "support/Coro.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using testing_support::waitUntil;

namespace {

constexpr int kInstanceWatchdogMs = 20000;
// A start that hands over connects to a local socket and leaves: far less than this, however loaded
// the machine.
constexpr qint64 kPromptExitMs = 5000;

// Every start runs on one profile of its own: home, settings, data, cache and runtime folders in a
// temporary folder, the offscreen platform and no session bus, so nothing reaches the user's own.
class SingleInstanceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        const QDir folder(home.path());
        for (const char* name : {"config", "data", "cache", "runtime"}) {
            ASSERT_TRUE(folder.mkdir(QLatin1String(name)));
        }
        ASSERT_TRUE(QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    }

    void TearDown() override {
        for (const auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kInstanceWatchdogMs);
            }
        }
    }

    [[nodiscard]] QString runtime() const { return QDir(home.path()).filePath(QStringLiteral("runtime")); }

    QProcess& start(const QString& program = QStringLiteral(VELARIN_EXECUTABLE),
                    const QStringList& arguments = {}) {
        processes.push_back(std::make_unique<QProcess>());
        QProcess& process = *processes.back();
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted(kInstanceWatchdogMs));
        return process;
    }

    // The exit code of a start that must leave by itself, promptly; none when it did not.
    static std::optional<int> leftPromptly(QProcess& process, const QElapsedTimer& since) {
        if (!process.waitForFinished(kInstanceWatchdogMs) || process.exitStatus() != QProcess::NormalExit) {
            return std::nullopt;
        }
        EXPECT_LT(since.elapsed(), kPromptExitMs);
        return process.exitCode();
    }

    // The lock and the socket beside it that a running instance holds; left by a crash, they stay.
    [[nodiscard]] QStringList claimFiles() const {
        return QDir(runtime()).entryList({QStringLiteral("velarin-*")}, QDir::System | QDir::Files);
    }

    // Whether a live instance holds the profile's lock (asked without taking it) with its socket beside.
    [[nodiscard]] bool isServed() const {
        for (const QString& name : claimFiles()) {
            if (!name.endsWith(QLatin1String(".lock")) ||
                !claimFiles().contains(name.chopped(int(std::strlen(".lock"))))) {
                continue;
            }
            const int lock =
                ::open(QFile::encodeName(QDir(runtime()).filePath(name)).constData(), O_RDONLY | O_CLOEXEC);
            struct flock request {};
            request.l_type = F_WRLCK;
            request.l_whence = SEEK_SET;
            const bool held =
                lock >= 0 && ::fcntl(lock, F_OFD_GETLK, &request) == 0 && request.l_type != F_UNLCK;
            if (lock >= 0) {
                ::close(lock);
            }
            return held;
        }
        return false;
    }

    [[nodiscard]] bool waitUntilServed() const {
        return waitUntil([&] { return isServed(); }, kInstanceWatchdogMs);
    }

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(SingleInstanceProcessTest, FurtherStartHandsOverToTheRunningInstanceAndLeaves) {
    QProcess& first = start();
    ASSERT_TRUE(waitUntilServed());
    const QStringList claimed = claimFiles();

    QElapsedTimer since;
    since.start();
    QProcess& second = start();
    EXPECT_EQ(leftPromptly(second, since), 0);
    EXPECT_TRUE(second.readAll().isEmpty());
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(isServed());
    EXPECT_EQ(claimFiles(), claimed);
}

// A stand-in serves the profile, so whatever the further start touched of it would show.
TEST_F(SingleInstanceProcessTest, FurtherStartAsksTheInstanceToPresentItsWindowAndLeavesTheProfileAlone) {
    QProcess& instance = start(QStringLiteral(VELARIN_CALLBACK_TEST_INSTANCE), {QStringLiteral("state-1")});
    ASSERT_TRUE(instance.waitForReadyRead(kInstanceWatchdogMs));
    ASSERT_EQ(instance.readLine(), QByteArray("READY\n"));

    environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-1"));
    QElapsedTimer since;
    since.start();
    QProcess& further = start();
    EXPECT_EQ(leftPromptly(further, since), 0);
    ASSERT_TRUE(instance.waitForFinished(kInstanceWatchdogMs));
    EXPECT_EQ(instance.readAllStandardOutput(), QByteArray("PRESENT token-1\n"));
    for (const char* name : {"config", "data", "cache"}) {
        EXPECT_TRUE(QDir(QDir(home.path()).filePath(QLatin1String(name)))
                        .isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            << name;
    }
}

// The name is claimed atomically: of starts racing for it, one serves and the others hand over.
TEST_F(SingleInstanceProcessTest, StartsAtTheSameMomentLeaveOneInstance) {
    constexpr int kStarts = 4;
    std::vector<QProcess*> starts;
    for (int i = 0; i < kStarts; ++i) {
        starts.push_back(&start());
    }
    const auto running = [&] {
        return std::count_if(starts.begin(), starts.end(), [](const QProcess* process) {
            return process->state() != QProcess::NotRunning;
        });
    };
    ASSERT_TRUE(waitUntil([&] { return running() <= 1; }, kInstanceWatchdogMs));
    EXPECT_EQ(running(), 1);
    for (const QProcess* process : starts) {
        if (process->state() == QProcess::NotRunning) {
            EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process->exitCode(), 0);
        }
    }
    EXPECT_TRUE(isServed());
}

// A crash leaves the socket file and the lock file behind; neither keeps the next start from serving.
TEST_F(SingleInstanceProcessTest, StartAfterACrashedInstanceServesTheProfile) {
    QProcess& crashed = start();
    ASSERT_TRUE(waitUntilServed());
    const QStringList left = claimFiles();
    crashed.kill();
    ASSERT_TRUE(crashed.waitForFinished(kInstanceWatchdogMs));
    ASSERT_EQ(claimFiles(), left);
    ASSERT_FALSE(isServed());

    QProcess& next = start();
    ASSERT_TRUE(waitUntilServed());
    QElapsedTimer since;
    since.start();
    QProcess& further = start();
    EXPECT_EQ(leftPromptly(further, since), 0);
    EXPECT_EQ(next.state(), QProcess::Running);
}

#ifdef VELARIN_DEV_EXECUTABLE
// velarin-dev runs in a folder of its own with a channel of its own: a running program is no reason
// for it to leave.
TEST_F(SingleInstanceProcessTest, DevelopmentLauncherBesideTheRunningProgramServesItsOwnFolder) {
    start();
    ASSERT_TRUE(waitUntilServed());
    const QString data = QDir(home.path()).filePath(QStringLiteral("dev"));
    ASSERT_TRUE(QDir().mkdir(data));

    QProcess& launcher = start(QStringLiteral(VELARIN_DEV_EXECUTABLE), {QStringLiteral("--data-dir"), data});
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(QDir(data).filePath(QStringLiteral("callback"))); },
                          kInstanceWatchdogMs));
    EXPECT_EQ(launcher.state(), QProcess::Running);
}
#endif

} // namespace
