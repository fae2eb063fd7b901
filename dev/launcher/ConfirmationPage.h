#pragma once

#include "dev/launcher/ActionWording.h"
#include "screens/SheetDialog.h"

#include <QList>
#include <QString>

class QComboBox;
class QLineEdit;

namespace devlauncher {

// The development launcher's stand-in for the service's page in the browser: it says what is being
// confirmed and answers with Confirm or Cancel. A sign-in picks the account that signs in, a
// registration names the new account, an action shows who signs it, its kind and its data.
//
// Confirm emits confirmed() with the choice; Cancel, Escape or closing the window emit cancelled().
// Either one closes the page; a page closed by its owner (dismiss()) emits neither.
class ConfirmationPage final : public SheetDialog {
    Q_OBJECT
public:
    enum class Mode { SignIn, Register, Action };

    struct Account {
        QString id;
        QString label; // nickname and short id
    };

    struct Request {
        Mode mode = Mode::SignIn;
        // SignIn: the accounts to choose from, the first one preselected.
        QList<Account> accounts;
        // Action: the account that signs it.
        QString actingAccount;
        QString actionTitle;
        QList<ActionWording::Line> lines;
    };

    struct Choice {
        // SignIn: the chosen account. Register and Action: empty.
        QString accountID;
        // Register: the new account's nickname, trimmed.
        QString nickname;
    };

    explicit ConfirmationPage(const Request& request, QWidget* parent = nullptr);

    [[nodiscard]] Mode mode() const { return m_mode; }
    [[nodiscard]] QComboBox* accountPicker() const { return m_accounts; }
    [[nodiscard]] QLineEdit* nicknameField() const { return m_nickname; }

    // Closes the page without an answer (its browser step ended elsewhere).
    void dismiss();

Q_SIGNALS:
    void confirmed(const devlauncher::ConfirmationPage::Choice& choice);
    void cancelled();

public:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void confirm();
    void updateConfirm();
    void addLine(const QString& label, const QString& value);

    const Mode m_mode;
    QComboBox* m_accounts = nullptr;
    QLineEdit* m_nickname = nullptr;
    bool m_answered = false;
};

} // namespace devlauncher
