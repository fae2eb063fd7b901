/*
 * Plays the desktop's notification service over D-Bus. The constructor exports the slots at the
 * standard path, but clients can find them by service name only after claimName(). Notify() stores
 * each call and answers it with an id at once, or keeps the call for releaseHeld() while holding
 * is on. The emit methods send signals with such ids and flush the connection, so the bus has
 * routed a signal when they return.
 */
#include "support/FakeNotificationServer.h"

#include "support/Coro.h"

#include <QDBusConnectionInterface>

namespace testing_support {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// connectToBus() hands back the existing connection when a name is already in use, so a fresh name
// is what gives each server and each stranger a unique bus name of its own.
QString nextConnectionName() {
    static int serial = 0;
    return QStringLiteral("velarin-fake-notification-server-%1").arg(++serial);
}

// Blocks until the bus daemon answered `connection`: everything it sent before has been routed.
void flush(const QDBusConnection& connection) {
    connection.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
}
} // namespace

FakeNotificationServer::FakeNotificationServer(QStringList capabilities, QObject* parent)
    : QObject(parent)
    , m_connectionName(nextConnectionName())
    , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
    , m_capabilities(std::move(capabilities)) {
    m_connection.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
}

FakeNotificationServer::~FakeNotificationServer() {
    releaseName();
    m_connection.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakeNotificationServer::claimName() {
    // Without queueing, a name that is already taken fails at once instead of being passed to this
    // server later, when a test no longer expects it.
    const auto reply = m_connection.interface()->registerService(
        kService, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    m_ownsName = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    return m_ownsName;
}

void FakeNotificationServer::releaseName() {
    // Makes the call harmless without a claimed name, as when the destructor follows an explicit
    // release.
    if (m_ownsName) {
        m_connection.interface()->unregisterService(kService);
        m_ownsName = false;
    }
}

QString FakeNotificationServer::uniqueName() const {
    return m_connection.baseService();
}

bool FakeNotificationServer::waitForNotifications(int count, int watchdogMs) const {
    return waitUntil([&] { return m_notifications.size() >= count; }, watchdogMs);
}

void FakeNotificationServer::releaseHeld() {
    // Emptied before sending, so that each call gets one reply. Holding stays as it was: while it
    // is on, later calls are held again.
    const auto held = std::exchange(m_held, {});
    for (const auto& [call, id] : held) {
        m_connection.send(call.createReply(QVariant::fromValue(id)));
    }
}

QStringList FakeNotificationServer::GetCapabilities() {
    ++m_capabilityQueries;
    return m_capabilities;
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesID, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout) {
    // 0 asks for a new notification, so the counter starts at 1. Two calls with 0 get ids 1 and 2;
    // a call replacing 1 gets 1 again and leaves the counter at 3.
    const uint id = replacesID != 0 ? replacesID : m_nextID++;
    m_notifications.append({appName, replacesID, appIcon, summary, body, actions, hints, expireTimeout, id});
    if (m_holding) {
        // Tells QtDBus to send no reply of its own, so the value returned below goes nowhere.
        // message() is valid only during the call and has to be copied now.
        setDelayedReply(true);
        m_held.append({message(), id});
    }
    return id;
}

void FakeNotificationServer::CloseNotification(uint id) {
    // The reason the notification specification gives for a close requested through this method.
    emitNotificationClosed(id, 3);
}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version,
                                                     QString& specVersion) {
    vendor = QStringLiteral("Velarin tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

void FakeNotificationServer::emitActionInvoked(uint id, const QString& actionKey) {
    // The id stays an unsigned integer in the variant, which gives the argument the D-Bus type
    // that listeners match.
    emitSignal(QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), actionKey});
}

void FakeNotificationServer::emitActivationToken(uint id, const QString& token) {
    emitSignal(QStringLiteral("ActivationToken"), {QVariant::fromValue(id), token});
}

void FakeNotificationServer::emitNotificationClosed(uint id, uint reason) {
    emitSignal(QStringLiteral("NotificationClosed"), {QVariant::fromValue(id), QVariant::fromValue(reason)});
}

void FakeNotificationServer::emitActionInvokedAsStranger(uint id, const QString& actionKey) {
    const QString name = nextConnectionName();
    {
        // The inner scope ends this handle before the name is disconnected below, because a
        // connection closes only when no handle refers to it any more.
        QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
        signal << QVariant::fromValue(id) << actionKey;
        stranger.send(signal);
        flush(stranger);
    }
    QDBusConnection::disconnectFromBus(name);
}

void FakeNotificationServer::emitSignal(const QString& name, const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal.setArguments(arguments);
    m_connection.send(signal);
    flush(m_connection);
}

} // namespace testing_support
