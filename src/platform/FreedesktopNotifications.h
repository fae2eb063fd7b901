#pragma once

#include "platform/LocalNotificationCenter.h"

#include <QDBusConnection>
#include <QHash>
#include <QStringList>

#include <optional>

class QDBusMessage;

// Notifications through the desktop's "org.freedesktop.Notifications" service.
//
// There is no permission prompt on this bus: a server that answers GetCapabilities may show
// notifications, and no server reads as denied. Ids and capabilities belong to one server
// instance (its unique bus name): each Notify goes to the instance that owns the name now, and an
// identifier keeps one entry (replaces_id) only while that same instance serves it. A click counts
// only when it comes from the current owner of the name and names an id that this same instance
// gave to this process: any client on the bus may emit a signal with the server's path and interface.
class FreedesktopNotifications final : public LocalNotificationCenter {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QDBusConnection connection, QObject* parent = nullptr);
    ~FreedesktopNotifications() override;

    [[nodiscard]] QCoro::Task<AuthorizationStatus> authorizationStatus() override;
    // Nothing to ask on this bus.
    [[nodiscard]] QCoro::Task<void> requestAuthorization() override;
    // Throws CodedError when no server answers or the server refuses.
    [[nodiscard]] QCoro::Task<void> add(Request request) override;

    // What a server that reads markup in bodies must receive to show `body` as it stands.
    [[nodiscard]] static QString escapedBody(const QString& body);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void onActivationToken(uint id, const QString& token, const QDBusMessage& message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    struct Capabilities {
        QString server; // unique bus name of the instance they describe
        QStringList list;
    };
    struct Shown {
        QString identifier;
        QVariantMap userInfo;
        QString activationToken;
    };

    // None when `destination` (the service name, or one instance's unique name) does not answer.
    [[nodiscard]] QCoro::Task<std::optional<QStringList>> readCapabilities(QString destination);
    // The unique name that owns the service name now, if any.
    [[nodiscard]] QCoro::Task<std::optional<QString>> currentOwner();
    // The entry of `id` when the signal in `message` comes from the instance that gave the id and,
    // with `ownerOnly`, that instance still owns the service name.
    [[nodiscard]] Shown* shownBySender(uint id, const QDBusMessage& message, bool ownerOnly);
    void forget(uint id);
    // Subscribes to the server's signals, once.
    void listen();

    QDBusConnection m_connection;
    bool m_listening = false;
    std::optional<Capabilities> m_capabilities;
    QString m_server; // the instance that m_ids and m_shown belong to
    QHash<QString, uint> m_ids;
    QHash<uint, Shown> m_shown;
};
