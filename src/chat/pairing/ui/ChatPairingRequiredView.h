#pragma once

#include <QScrollArea>

class ChatStore;
class PairingCodeText;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// Shown on a new computer while the account's chats need a trusted device: explains the automatic
// pairing and, folded away, offers the manual one (this computer's request code to copy, and a field
// for the approval code a trusted device returns). All pairing work is the store's.
class ChatPairingRequiredView final : public QScrollArea {
    Q_OBJECT
public:
    // `store` outlives the view.
    explicit ChatPairingRequiredView(ChatStore& store, QWidget* parent = nullptr);

    // The finish button's label while the store pairs, or not.
    [[nodiscard]] static QString finishTitle(bool isPairing);
    // Whether the finish button can be pressed: not while pairing, nor for an empty or blank code.
    [[nodiscard]] static bool canFinish(const QString& approval, bool isPairing);

private:
    void buildManual(QWidget* column);
    void render();
    void finish();
    void copyRequest();

    ChatStore& m_store;
    QToolButton* m_disclosure = nullptr;
    QWidget* m_manual = nullptr;
    QWidget* m_fingerprintRow = nullptr;
    QLabel* m_fingerprint = nullptr;
    QWidget* m_requestBox = nullptr;
    PairingCodeText* m_request = nullptr;
    QWidget* m_requestActions = nullptr;
    QPlainTextEdit* m_approval = nullptr;
    QPushButton* m_finish = nullptr;
    QLabel* m_error = nullptr;
};
