#pragma once

#include <QPointer>
#include <QWidget>

// The settings window. It follows the application's appearance; its content, the application-wide
// settings, is hosted here once it exists.
class QKeyEvent;

class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(QWidget* parent = nullptr);

    // Shows the window over the others.
    void present();

    // Takes `content` as the window's content, replacing (and deleting) an earlier one.
    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return m_content; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> m_content;
};
