#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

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
    // The content is made by `make` when the window is first presented: a window most launches never
    // open is not built on the way to the first one.
    void setContentMaker(std::function<QWidget*(QWidget* parent)> make);
    [[nodiscard]] QWidget* content() const { return m_content; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> m_content;
    std::function<QWidget*(QWidget* parent)> m_makeContent;
};
