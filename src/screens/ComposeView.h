#pragma once

#include "screens/SheetDialog.h"
#include "screens/logic/ComposeForm.h"

#include <optional>
#include <vector>

class LiveSession;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// The new-request sheet: a friend, a title and a body, sent as the signed action "create_request".
// It closes itself after a successful send. Closing it otherwise never sends anything, and a send
// still running when it closes runs on to its end without touching the sheet.
class ComposeView final : public SheetDialog {
    Q_OBJECT
public:
    // `initialPersonID` preselects the friend with exactly that id; an id that names no friend still
    // counts as the chosen recipient.
    ComposeView(LiveSession& session, std::optional<QString> initialPersonID, QWidget* parent = nullptr);

    [[nodiscard]] const ComposeForm& form() const { return m_form; }
    [[nodiscard]] std::optional<QString> error() const;

    // Sends the form as it stands; the send button is the only caller in the product.
    void send();

private:
    void rebuildRecipients();
    void updateSendEnabled();

    LiveSession& m_session;
    ComposeForm m_form;
    std::vector<RecipientEntry> m_entries;

    QComboBox* m_recipient = nullptr;
    QLineEdit* m_title = nullptr;
    QPlainTextEdit* m_body = nullptr;
};
