#pragma once

#include <QWidget>

class ChatPrivacyGate;
class ChatStore;
class ErrorText;
class QLabel;
class QPushButton;
class QStackedLayout;

// The chat section of an account tab, as far as it goes today: the lock screen while the tab's chat
// gate is closed and a plain stand-in for the chats once it is open. Whenever the gate closes after
// the section came up, the store's decrypted data are purged at once.
class EncryptedChatsView final : public QWidget {
    Q_OBJECT
public:
    EncryptedChatsView(ChatPrivacyGate& gate, ChatStore& store, QWidget* parent = nullptr);

    // Redraws from the gate. Its authenticating state has no change signal of its own: whoever
    // starts or sees the end of an unlock calls this.
    void refresh();

    [[nodiscard]] QPushButton* unlockButton() const { return m_unlock; }
    [[nodiscard]] ErrorText* errorText() const { return m_error; }
    [[nodiscard]] bool showsLockScreen() const;

private:
    void unlock();
    void unlockedChanged();

    ChatPrivacyGate& m_gate;
    ChatStore& m_store;
    QStackedLayout* m_pages = nullptr;
    QWidget* m_lockScreen = nullptr;
    QWidget* m_chats = nullptr;
    QPushButton* m_unlock = nullptr;
    ErrorText* m_error = nullptr;
    bool m_wasUnlocked = false;
};
