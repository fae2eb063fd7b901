#pragma once

#include <QPointer>
#include <QWidget>

class AccountTab;
class ChatPairingRequiredView;
class ChatPrivacyGate;
class ChatStore;
class ChatWorkspaceView;
class ErrorText;
class QLabel;
class QPushButton;
class QStackedLayout;

// The chat section of an account tab: the lock screen while the tab's chat gate is closed, the
// pairing screen while this computer has to join the account's chats, and otherwise the chat
// workspace. The pairing screen and the workspace are made each time they are shown and destroyed
// when they leave, so their view state starts afresh. Whenever the gate closes after the section
// came up, the store's decrypted data are purged at once, before the workspace goes.
class EncryptedChatsView final : public QWidget {
    Q_OBJECT
public:
    explicit EncryptedChatsView(AccountTab& tab, QWidget* parent = nullptr);

    // Redraws from the gate. Its authenticating state has no change signal of its own: whoever
    // starts or sees the end of an unlock calls this.
    void refresh();

    [[nodiscard]] QPushButton* unlockButton() const { return m_unlock; }
    [[nodiscard]] ErrorText* errorText() const { return m_error; }
    [[nodiscard]] bool showsLockScreen() const;
    // The screen shown once the gate is open; none while it is not.
    [[nodiscard]] ChatWorkspaceView* workspace() const;
    [[nodiscard]] ChatPairingRequiredView* pairingView() const;

private:
    void unlock();
    void unlockedChanged();

    void showScreen(QWidget* screen);

    AccountTab& m_tab;
    ChatPrivacyGate& m_gate;
    ChatStore& m_store;
    QStackedLayout* m_pages = nullptr;
    QWidget* m_lockScreen = nullptr;
    QPointer<ChatPairingRequiredView> m_pairing;
    QPointer<ChatWorkspaceView> m_workspace;
    QPushButton* m_unlock = nullptr;
    ErrorText* m_error = nullptr;
    bool m_wasUnlocked = false;
};
