#pragma once

#include <QPointer>
#include <QWidget>

class LiveSession;
class NotificationController;
class PersonAvatar;
class QGroupBox;
class QLabel;
class QMessageBox;
class QPushButton;

// The profile of the signed-in account: who the user is and the UUID friends add them by, the link
// to the service's pages, the sign-out behind a confirmation, and the state of system notifications
// with one button that asks for the permission or sends a test.
class ProfileView final : public QWidget {
    Q_OBJECT
public:
    ProfileView(LiveSession& session, NotificationController& notifications, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* accountRow() const { return m_accountRow; }
    [[nodiscard]] QGroupBox* contactBox() const { return m_contactBox; }
    [[nodiscard]] QLabel* nicknameLabel() const { return m_nickname; }
    [[nodiscard]] QLabel* shortIDLabel() const { return m_shortID; }
    [[nodiscard]] QLabel* contactUUIDLabel() const { return m_contactUUID; }
    [[nodiscard]] QPushButton* copyButton() const { return m_copy; }
    [[nodiscard]] QPushButton* webButton() const { return m_web; }
    [[nodiscard]] QPushButton* logoutButton() const { return m_logout; }
    // The sign-out question while it is asked.
    [[nodiscard]] QMessageBox* logoutConfirmation() const;
    [[nodiscard]] QLabel* notificationStatus() const { return m_notificationStatus; }
    [[nodiscard]] QPushButton* notificationButton() const { return m_notificationButton; }

private:
    QWidget* makeAccountRow(QWidget* parent);
    QGroupBox* makeContactBox(QWidget* parent);
    QGroupBox* makeAccountBox(QWidget* parent);
    QGroupBox* makeNotificationBox(QWidget* parent);
    void refreshAccount();
    void refreshNotifications();
    void askToLogOut();
    void notificationAction();

    LiveSession& m_session;
    NotificationController& m_notifications;
    QWidget* m_accountRow = nullptr;
    PersonAvatar* m_avatar = nullptr;
    QLabel* m_nickname = nullptr;
    QLabel* m_shortID = nullptr;
    QGroupBox* m_contactBox = nullptr;
    QLabel* m_contactUUID = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_web = nullptr;
    QPushButton* m_logout = nullptr;
    QPointer<QMessageBox> m_confirmation;
    QLabel* m_notificationSymbol = nullptr;
    QLabel* m_notificationStatus = nullptr;
    QPushButton* m_notificationButton = nullptr;
};
