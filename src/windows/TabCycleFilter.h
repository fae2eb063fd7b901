#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QWidget;

// Ctrl+Tab and Ctrl+Shift+Tab move between account tabs from anywhere in the main window, text
// fields included: installed on the application, it sees the keys before any widget can take them
// as its own (a text edit would type a tab, a tab widget would switch its pages).
class TabCycleFilter final : public QObject {
    Q_OBJECT
public:
    enum class Direction { None, Next, Previous };

    // What a key press means; Shift+Tab arrives as Backtab on most platforms, as Tab on some.
    [[nodiscard]] static Direction direction(int key, Qt::KeyboardModifiers modifiers);

    // `window` and the actions belong to the main window, which outlives the filter.
    TabCycleFilter(QWidget* window, QAction* next, QAction* previous, QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool belongsToWindow(QObject* watched) const;

    const QPointer<QWidget> m_window;
    const QPointer<QAction> m_next;
    const QPointer<QAction> m_previous;
};
