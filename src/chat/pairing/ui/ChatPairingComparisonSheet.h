#pragma once

#include "chat/pairing/ChatPairingRelay.h"

#include <QDialog>

class AutomaticChatPairingModifier;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QPushButton;

// The trusted computer's sheet for one request: the new device's name, the comparison code (or a
// way to open the chats so that it can be computed), the user's confirmation and the decision. It
// shows the item as it was when opened, whether or not the relay still lists it, and follows the
// modifier's state in place.
class ChatPairingComparisonSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;

    ChatPairingComparisonSheet(AutomaticChatPairingModifier& modifier, ChatPairingRelay::Item item,
                               QWidget* parent = nullptr);

    [[nodiscard]] const ChatPairingRelay::Item& item() const { return m_item; }
    // Re-reads everything shown from the modifier.
    void refresh();

    [[nodiscard]] QLabel* deviceLabel() const { return m_device; }
    [[nodiscard]] QLabel* codeLabel() const { return m_code; }
    [[nodiscard]] QLabel* codePrompt() const { return m_codePrompt; }
    [[nodiscard]] QLabel* openChatsHint() const { return m_openChatsHint; }
    [[nodiscard]] QPushButton* openChatsButton() const { return m_openChats; }
    [[nodiscard]] QCheckBox* matchSwitch() const { return m_match; }
    [[nodiscard]] QLabel* approvedLine() const { return m_approvedLine; }
    [[nodiscard]] QLabel* errorLine() const { return m_errorLine; }
    [[nodiscard]] QPushButton* rejectButton() const { return m_reject; }
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }
    [[nodiscard]] QPushButton* approveButton() const { return m_approve; }

protected:
    // Return allows the device only while allowing is enabled, as a click would.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void matchToggled(bool on);

    AutomaticChatPairingModifier& m_modifier;
    const ChatPairingRelay::Item m_item;
    QLabel* m_device = nullptr;
    QLabel* m_codePrompt = nullptr;
    QLabel* m_code = nullptr;
    QLabel* m_openChatsHint = nullptr;
    QPushButton* m_openChats = nullptr;
    QCheckBox* m_match = nullptr;
    QLabel* m_approvedLine = nullptr;
    QLabel* m_errorLine = nullptr;
    QPushButton* m_reject = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_approve = nullptr;
    bool m_refreshing = false;
};
