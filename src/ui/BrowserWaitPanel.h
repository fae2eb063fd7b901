#pragma once

#include <QPointer>
#include <QWidget>

class BrowserWebAuthorizer;
class QPushButton;

// Shown in a tab while its browser step waits. The browser's page cannot be closed from the
// program, so this panel offers the way out: Cancel ends the step as a cancelled login, silently.
class BrowserWaitPanel final : public QWidget {
    Q_OBJECT
public:
    explicit BrowserWaitPanel(BrowserWebAuthorizer* authorizer, QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

private:
    void refresh();

    const QPointer<BrowserWebAuthorizer> m_authorizer;
    QPushButton* m_cancel = nullptr;
};
