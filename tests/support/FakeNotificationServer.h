#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QPair>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace testing_support {

// One Notify call as it arrived.
struct RecordedNotify {
    QString appName;
    uint replacesID = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    uint id = 0; // the id this server answered (or will answer, while held)
};

// A notification server on the session bus ("org.freedesktop.Notifications"), for tests that run
// on a private bus (dbus-run-session). It has its own bus connection, so the client under test
// reaches it through the bus daemon like a real server, with a unique name of its own. It records
// every Notify call and emits the server's signals on command.
class FakeNotificationServer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("body"),
                                                                QStringLiteral("actions")},
                                    QObject* parent = nullptr);
    ~FakeNotificationServer() override;

    // Claims the service name; false when the bus refuses (another owner).
    bool claimName();
    void releaseName();
    // This server's unique bus name.
    [[nodiscard]] QString uniqueName() const;

    void setCapabilities(QStringList capabilities) { m_capabilities = std::move(capabilities); }
    [[nodiscard]] const QList<RecordedNotify>& notifications() const { return m_notifications; }
    [[nodiscard]] int capabilityQueries() const { return m_capabilityQueries; }
    // Processes events until `count` Notify calls arrived (false when the watchdog ran out).
    bool waitForNotifications(int count, int watchdogMs = 10000) const;

    // While holding, Notify calls are recorded but answered only by releaseHeld().
    void setHoldingNotify(bool holding) { m_holding = holding; }
    void releaseHeld();

    void emitActionInvoked(uint id, const QString& actionKey);
    void emitActivationToken(uint id, const QString& token);
    void emitNotificationClosed(uint id, uint reason);
    // The same ActionInvoked signal sent by another bus client, which owns no name. Returns once
    // the bus daemon has taken it (it reaches listeners before anything this server sends later).
    static void emitActionInvokedAsStranger(uint id, const QString& actionKey);

public Q_SLOTS:
    // The server's D-Bus methods.
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesID, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    void emitSignal(const QString& name, const QVariantList& arguments);

    QString m_connectionName;
    QDBusConnection m_connection;
    QStringList m_capabilities;
    QList<RecordedNotify> m_notifications;
    QList<QPair<QDBusMessage, uint>> m_held; // the call and the id it will be answered
    bool m_holding = false;
    bool m_ownsName = false;
    int m_capabilityQueries = 0;
    uint m_nextID = 1;
};

} // namespace testing_support
