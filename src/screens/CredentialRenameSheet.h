#pragma once

#include <QDialog>
#include <QPointer>

class LiveSession;
class QLineEdit;
class QPushButton;

// The sheet that renames one credential: a text field and its save button. It shows no error
// of its own; the screen behind it does. Save needs two characters after trimming and an idle
// session; Return presses save when it is enabled.
class CredentialRenameSheet final : public QDialog {
    Q_OBJECT
public:
    CredentialRenameSheet(LiveSession& session, const QString& name, QWidget* parent = nullptr);

    [[nodiscard]] QString typedLabel() const;
    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

Q_SIGNALS:
    void saveRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateSave();

    QPointer<LiveSession> m_session;
    QLineEdit* m_field = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
};
