#pragma once

#include "calls/ui/CallControls.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class CallRoundButton;
class CallService;
class QLabel;
#include <QMenu>
class QPushButton;

// The call window's control bar: the signalling warning in a capsule, then by phase the answer row,
// the in-call row with its device menu, or the final "Закрыть" with the permission help. Each button
// starts the service's operation and does not wait for it; the bar is rebuilt from the service
// whenever a field it shows changes.
class CallControlBarView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 24;

    // `calls` may be null (no controls at all).
    explicit CallControlBarView(CallService* calls, QWidget* parent = nullptr);

    [[nodiscard]] const CallControlBar& bar() const { return m_bar; }
    [[nodiscard]] QLabel* warningLabel() const { return m_warning; }
    [[nodiscard]] QList<CallRoundButton*> buttons() const { return m_buttons; }
    // The shown button of that kind; null when the phase has none.
    [[nodiscard]] CallRoundButton* button(CallControl::Kind kind) const;
    // The final column's parts, made the first time a call ends here (or the first time asked for).
    [[nodiscard]] QPushButton* closeButton();
    [[nodiscard]] QWidget* permissionHelp();
    [[nodiscard]] QPushButton* microphoneSettingsButton();
    [[nodiscard]] QPushButton* cameraSettingsButton();
    // The device menu, built when the devices button opens it; null before.
    [[nodiscard]] QMenu* deviceMenu() const { return m_deviceMenu; }
    // Builds the device menu from the service's devices and opens it under the devices button.
    void openDeviceMenu();

private:
    QWidget* makeTerminalColumn();
    void ensureTerminalColumn();
    void refresh();
    void refreshWarning();
    void refreshPermissionHelp();
    void rebuildRow();
    void prepareAnswerSymbols();
    void clicked(CallControl::Kind kind);

    const QPointer<CallService> m_calls;
    CallControlBar m_bar;
    QLabel* m_warning = nullptr;
    QWidget* m_row = nullptr;
    QList<CallRoundButton*> m_buttons;
    QWidget* m_terminal = nullptr;
    QWidget* m_permissionHelp = nullptr;
    QPushButton* m_microphoneSettings = nullptr;
    QPushButton* m_cameraSettings = nullptr;
    QPushButton* m_close = nullptr;
    QPointer<QMenu> m_deviceMenu;
    bool m_answerSymbolsPrepared = false;
};
