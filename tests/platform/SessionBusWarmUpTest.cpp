#include "platform/StartupWarmUp.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

namespace {

bool warmUpOnPrivateBus() {
    return qEnvironmentVariableIsSet("VELARIN_PRIVATE_SESSION_BUS");
}

const QString kWarmUpDaemon = QStringLiteral("org.freedesktop.DBus");
const QString kWarmUpDaemonPath = QStringLiteral("/org/freedesktop/DBus");

// Records the thread each signal from the bus reaches it on.
class WarmUpNameWatch final : public QObject {
    Q_OBJECT
public:
    QList<bool> onMainThread;

public slots:
    void nameOwnerChanged(const QString& name, const QString&, const QString&) {
        if (name.startsWith(QLatin1Char(':'))) {
            onMainThread.append(QThread::currentThread() == QCoreApplication::instance()->thread());
        }
    }
};

} // namespace

// The connection opened on the warm-up's thread is the program's shared one, and what it brings
// (a call's reply, a signal) reaches receivers on the main thread.
TEST(SessionBusWarmUpTest, ConnectionOpenedOnItsThreadServesTheMainThread) {
    if (!warmUpOnPrivateBus()) {
        GTEST_SKIP() << "needs the private bus of run-with-session-bus.sh";
    }
    StartupWarmUp warmUp = StartupWarmUp::sessionBus();
    warmUp.wait();
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());

    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(QDBusMessage::createMethodCall(
        kWarmUpDaemon, kWarmUpDaemonPath, kWarmUpDaemon, QStringLiteral("GetId"))));
    bool replyOnMainThread = false;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&](QDBusPendingCallWatcher* call) {
        replyOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        call->deleteLater();
    });
    QSignalSpy replied(watcher, &QDBusPendingCallWatcher::finished);
    ASSERT_TRUE(replied.wait(5000));
    EXPECT_TRUE(replyOnMainThread);

    WarmUpNameWatch watch;
    ASSERT_TRUE(bus.connect(kWarmUpDaemon, kWarmUpDaemonPath, kWarmUpDaemon,
                            QStringLiteral("NameOwnerChanged"), &watch,
                            SLOT(nameOwnerChanged(QString, QString, QString))));
    // A second client joining the bus is announced to every subscriber.
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    ASSERT_TRUE(other.isConnected());
    for (int turn = 0; turn < 100 && watch.onMainThread.isEmpty(); ++turn) {
        QSignalSpy(&watch, &QObject::objectNameChanged).wait(50);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    ASSERT_FALSE(watch.onMainThread.isEmpty());
    EXPECT_TRUE(watch.onMainThread.first());
}

// Waiting twice, or only through the destructor, joins the thread once: a second join would throw
// and a thread left joinable would end the program.
TEST(SessionBusWarmUpTest, WaitedTwiceOrNeverItEndsCleanly) {
    {
        StartupWarmUp warmUp = StartupWarmUp::sessionBus();
        warmUp.wait();
        warmUp.wait();
    }
    { StartupWarmUp neverWaited = StartupWarmUp::sessionBus(); }
    SUCCEED();
}

#include "SessionBusWarmUpTest.moc"
