#pragma once

#include <QWidget>

// The settings window. It follows the application's appearance; its content, the application-wide
// settings, is hosted here once it exists.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(QWidget* parent = nullptr);

    // Shows the window over the others.
    void present();
};
