#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

// The settings window. It follows the application's appearance; its content, the application-wide
// settings, is hosted here once it exists.
class QKeyEvent;

class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(QWidget* parent = nullptr);

    // Shows the window over the others; one that was not showing opens over the main window.
    void present();

    // The main window the settings open over; none opens them on the primary screen.
    void setMainWindow(QWidget* window);

    // Where a window of `size` opens: centred over `over` when it is given, else on the screen's
    // `area`, and moved inside the area as far as it fits.
    [[nodiscard]] static QRect placement(QSize size, const std::optional<QRect>& over, const QRect& area);

    // Takes `content` as the window's content, replacing (and deleting) an earlier one.
    void setContent(QWidget* content);
    // The content is made by `make` when the window is first presented: a window most launches never
    // open is not built on the way to the first one.
    void setContentMaker(std::function<QWidget*(QWidget* parent)> make);
    [[nodiscard]] QWidget* content() const { return m_content; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void placeOverMainWindow();

    QPointer<QWidget> m_mainWindow;
    QPointer<QWidget> m_content;
    std::function<QWidget*(QWidget* parent)> m_makeContent;
};
