#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QCoroTask>

// The desktop's notification service as the program sees it: a permission status, showing a
// notification at once, and the user's click on one that this process showed.
class LocalNotificationCenter : public QObject {
    Q_OBJECT
public:
    // Numbered as the statuses are known elsewhere in the program.
    enum class AuthorizationStatus { NotDetermined = 0, Denied = 1, Authorized = 2, Provisional = 3 };
    Q_ENUM(AuthorizationStatus)

    struct Request {
        // Stable per event: a second request with the same identifier replaces the first entry.
        QString identifier;
        QString title; // plain text
        QString body;  // plain text
        QVariantMap userInfo;
    };

    using QObject::QObject;
    ~LocalNotificationCenter() override;

    // The status now; never fails (a service that cannot be reached reads as denied).
    [[nodiscard]] virtual QCoro::Task<AuthorizationStatus> authorizationStatus() = 0;
    // Asks the user where the platform has such a prompt. May throw.
    [[nodiscard]] virtual QCoro::Task<void> requestAuthorization() = 0;
    // Shows the notification at once. May throw.
    [[nodiscard]] virtual QCoro::Task<void> add(Request request) = 0;

Q_SIGNALS:
    // The user clicked a notification of this process. `userInfo` is the map given to add();
    // `activationToken` lets the window come forward where the desktop demands one (may be empty).
    void activated(const QVariantMap& userInfo, const QString& activationToken);
};
