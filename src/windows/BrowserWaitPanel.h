#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class BrowserWebAuthorizer;
class QLabel;
class QPushButton;

// Shown in a tab while its browser step waits. The browser's page cannot be closed from the
// program, so this panel offers the way out: Cancel ends the step as a cancelled login, silently.
class BrowserWaitPanel final : public QWidget {
    Q_OBJECT
public:
    // What the browser step confirms; the panel names it.
    enum class Purpose { SignIn, Action, Chats };
    using PurposeSource = std::function<Purpose()>;

    [[nodiscard]] static QString text(Purpose purpose);

    // `purpose` is asked each time a step starts to wait (absent: a sign-in).
    explicit BrowserWaitPanel(BrowserWebAuthorizer* authorizer, QWidget* parent = nullptr,
                              PurposeSource purpose = {});

    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

protected:
    // Follows the width of the widget it floats over (its parent), at the top, under the strip of a
    // call's pill when the page shows one.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void place();

    const PurposeSource m_purpose;
    QLabel* m_text = nullptr;
    const QPointer<BrowserWebAuthorizer> m_authorizer;
    QPushButton* m_cancel = nullptr;
};
