#pragma once

#include <QWidget>

#include <functional>

class NotificationController;
class QComboBox;
class QLabel;
class QPushButton;
class UpdateController;
class UserDefaults;

// The application-wide settings: the colour scheme kept in user defaults, the update check and
// system notifications. It touches no account.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;

    // `appearanceChosen` runs after a new choice is stored, so the application can apply it at once;
    // everything passed in outlives the view.
    SettingsView(UpdateController& updater, NotificationController& notifications, UserDefaults& defaults,
                 std::function<void()> appearanceChosen = {}, QWidget* parent = nullptr);

    [[nodiscard]] QComboBox* appearancePicker() const { return m_appearance; }
    [[nodiscard]] QPushButton* checkUpdatesButton() const { return m_checkUpdates; }
    [[nodiscard]] QLabel* notificationValue() const { return m_notificationValue; }
    [[nodiscard]] QPushButton* notificationButton() const { return m_notificationButton; }

    // Redraws the form: the notification row and the updater's flag as it reads now.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void choose(int index);
    void notificationAction();

    UpdateController& m_updater;
    NotificationController& m_notifications;
    UserDefaults& m_defaults;
    const std::function<void()> m_appearanceChosen;
    QComboBox* m_appearance = nullptr;
    QPushButton* m_checkUpdates = nullptr;
    QLabel* m_notificationValue = nullptr;
    QPushButton* m_notificationButton = nullptr;
};
