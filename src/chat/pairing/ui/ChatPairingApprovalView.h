#pragma once

#include "core/Staleness.h"

#include <QDialog>

#include <optional>

class ChatStore;
class PairingCodeText;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The sheet on a trusted device that lets a new one in by hand: the user pastes its request code,
// compares the fingerprint with the one the new device shows, confirms, and gets the approval code
// to hand back. Open it with open(); closing it forgets both codes.
class ChatPairingApprovalView final : public QDialog {
    Q_OBJECT
public:
    // `store` outlives the sheet.
    explicit ChatPairingApprovalView(ChatStore& store, QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<QString>& approval() const { return m_approval; }

    // The confirm button's label while the store pairs, or not.
    [[nodiscard]] static QString confirmTitle(bool isPairing);
    // The fingerprint shows, and the confirm button works, only for a text that begins with the
    // request prefix exactly as typed.
    [[nodiscard]] static bool looksLikeRequest(const QString& request);
    [[nodiscard]] static bool canConfirm(const QString& request, bool isPairing);

protected:
    // Return confirms when it can; in the request field it starts a new line.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    void confirm();
    void forget();

    ChatStore& m_store;
    QPlainTextEdit* m_request = nullptr;
    QWidget* m_fingerprintRow = nullptr;
    QLabel* m_fingerprint = nullptr;
    QWidget* m_approved = nullptr;
    PairingCodeText* m_approvalCode = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_confirm = nullptr;

    std::optional<QString> m_approval;
    // Advanced when the sheet closes: a confirmation that ends afterwards is dropped.
    async::Generation m_generation;
};
