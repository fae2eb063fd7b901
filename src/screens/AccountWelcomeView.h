#pragma once

#include <QPointer>
#include <QWidget>

class ErrorText;
class LiveSession;
class QLabel;
class QPushButton;
class RegistrationView;

// What an account tab shows while it has no session: the brand panel and the ways in that fit this
// machine (continuing a previous version's session, the bound device key, the browser sign-in, a
// new account). It starts one operation of the session per button and shows the session's busy
// state and error.
class AccountWelcomeView final : public QWidget {
    Q_OBJECT
public:
    explicit AccountWelcomeView(LiveSession& session, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* explanationLabel() const { return m_explanation; }
    [[nodiscard]] QPushButton* primaryButton() const { return m_primary; }
    [[nodiscard]] QPushButton* secondButton() const { return m_second; }
    [[nodiscard]] QWidget* busyIndicator() const { return m_busy; }
    [[nodiscard]] ErrorText* errorText() const { return m_error; }
    [[nodiscard]] QLabel* versionLabel() const { return m_version; }
    // The registration sheet while it is open.
    [[nodiscard]] RegistrationView* registration() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeBrandPanel();
    QWidget* makeActionPanel();
    void refresh();
    void run(bool primary);

    LiveSession& m_session;
    QLabel* m_version = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_explanation = nullptr;
    QPushButton* m_primary = nullptr;
    QPushButton* m_second = nullptr;
    QWidget* m_busy = nullptr;
    ErrorText* m_error = nullptr;
    QPointer<RegistrationView> m_registration;
};
