#pragma once

#include "screens/SheetDialog.h"

class LiveSession;
class QLineEdit;
class QWidget;

// The sheet in which the user names this machine before the browser registration of a new account
// starts. It closes itself once the registration gave the session a token.
class RegistrationView final : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;

    explicit RegistrationView(LiveSession& session, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* labelField() const { return m_label; }
    [[nodiscard]] QWidget* busyIndicator() const { return m_busy; }

    // While the registration runs the sheet stays: Escape does not dismiss it either.
    void reject() override;

private:
    void refresh();
    void create();

    LiveSession& m_session;
    QLineEdit* m_label = nullptr;
    QWidget* m_busy = nullptr;
};
