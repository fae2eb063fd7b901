#include "support/Coro.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int kWatchdogMs = 15000;

// Each test gets its own runtime folder, so the program's per-user socket is the test's alone, and
// no display: forwarding a callback must not need one.
class VelarinProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("none"));
    }

    void TearDown() override {
        if (instance.state() != QProcess::NotRunning) {
            instance.kill();
            instance.waitForFinished(kWatchdogMs);
        }
    }

    // Starts the stand-in instance waiting for `state` and returns once it listens.
    void startInstance(const QString& state) {
        instance.setProcessEnvironment(environment);
        instance.start(QStringLiteral(VELARIN_CALLBACK_TEST_INSTANCE), {state});
        ASSERT_TRUE(instance.waitForStarted(kWatchdogMs));
        ASSERT_TRUE(instance.waitForReadyRead(kWatchdogMs));
        ASSERT_EQ(instance.readLine(), QByteArray("READY\n"));
    }

    // Runs the program as the browser would and returns its exit code; -1 when it did not exit by itself.
    int runVelarin(const QString& argument) {
        QProcess velarin;
        velarin.setProcessEnvironment(environment);
        velarin.start(QStringLiteral(VELARIN_EXECUTABLE), {argument});
        if (!velarin.waitForFinished(kWatchdogMs) || velarin.exitStatus() != QProcess::NormalExit) {
            velarin.kill();
            velarin.waitForFinished(kWatchdogMs);
            return -1;
        }
        velarinOutput = velarin.readAllStandardOutput() + velarin.readAllStandardError();
        return velarin.exitCode();
    }

    QByteArray instanceOutput() {
        EXPECT_TRUE(instance.waitForFinished(kWatchdogMs));
        EXPECT_EQ(instance.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(instance.exitCode(), 0);
        return instance.readAllStandardOutput();
    }

    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess instance;
    QByteArray velarinOutput;
};

TEST_F(VelarinProcessTest, CallbackWithTheWaitingStateReachesTheRunningInstance) {
    startInstance(QStringLiteral("state-1"));
    const QString callback = QStringLiteral("velarinwire.ios://callback?state=state-1&code=code-1");

    EXPECT_EQ(runVelarin(callback), 0);
    EXPECT_EQ(instanceOutput(), "RECEIVED " + callback.toUtf8() + "\n");
    // Nothing is logged on the way.
    EXPECT_TRUE(velarinOutput.isEmpty());
}

TEST_F(VelarinProcessTest, ForgedStateIsDroppedAndTheForwarderStillExitsCleanly) {
    startInstance(QStringLiteral("state-1"));

    EXPECT_EQ(runVelarin(QStringLiteral("velarinwire.ios://callback?state=forged&code=code-1")), 0);
    EXPECT_EQ(instanceOutput(), QByteArray("DROPPED\n"));
    EXPECT_TRUE(velarinOutput.isEmpty());
}

TEST_F(VelarinProcessTest, CallbackWithoutRunningInstanceFailsAtOnceAndStartsNothing) {
    EXPECT_EQ(runVelarin(QStringLiteral("velarinwire.ios://callback?state=state-1&code=code-1")), 1);
    EXPECT_TRUE(velarinOutput.isEmpty());
    // No listening socket was left behind: the process did not become an instance.
    EXPECT_TRUE(
        QDir(runtime.path()).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot));
}

} // namespace
