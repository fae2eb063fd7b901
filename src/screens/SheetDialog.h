#pragma once

#include <QDialog>

struct ActionOutcome;
class ErrorText;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The one layout every sheet shares: a leading-aligned column of fixed width with a large bold
// title, explanations in the secondary colour, the sheet's own content, its error text, and a
// bottom row with the dismissing button on the left and the primary action on the right.
// Sheets are non-modal to the process: open them with open(), never exec().
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    SheetDialog(const QString& title, int width, QWidget* parent = nullptr);

    // Appends an explanation paragraph (plain text, secondary colour).
    QLabel* addExplanation(const QString& text);
    // The column that holds the sheet's own controls, between the explanations and the error text.
    [[nodiscard]] QVBoxLayout* content() const { return m_content; }
    [[nodiscard]] ErrorText* errorText() const { return m_error; }

    // The bottom row. The dismissing button rejects the sheet unless the caller connects otherwise;
    // the primary one does nothing until connected.
    QPushButton* setDismissButton(const QString& title);
    QPushButton* setPrimaryButton(const QString& title);
    [[nodiscard]] QPushButton* dismissButton() const { return m_dismiss; }
    [[nodiscard]] QPushButton* primaryButton() const { return m_primary; }

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }

    // Ends a signed action the sheet started: a success clears the error text and closes the sheet,
    // a failure shows its text, a cancelled authorization leaves everything as it was.
    void finishAction(const ActionOutcome& outcome);

protected:
    // Return and Enter press the primary button, the sheet's default, as DefaultButton describes (a
    // multi-line field keeps its Return); Escape dismisses the sheet.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QVBoxLayout* m_explanations = nullptr;
    QVBoxLayout* m_content = nullptr;
    ErrorText* m_error = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    QPushButton* m_dismiss = nullptr;
    QPushButton* m_primary = nullptr;
};
