#pragma once

#include "live/LiveModel.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <stop_token>

class CredentialRenameSheet;
class ErrorText;
class LiveSession;
class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;
class UnavailableContent;

// The keys and sign-in screen: the account's credentials and linked devices, with rename and
// disable, and one-time links into the service's pages to add a sign-in method. The lists live in
// the session; the screen keeps only what is open and its last failure. A cancellation shows nothing
// and leaves the last failure as it was.
class SecurityView final : public QWidget {
    Q_OBJECT
public:
    explicit SecurityView(LiveSession& session, QWidget* parent = nullptr);
    ~SecurityView() override;

    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] bool isOpeningBrowser() const { return m_openingBrowser; }
    [[nodiscard]] CredentialRenameSheet* renameSheet() const;
    [[nodiscard]] QMessageBox* confirmation() const;

    // The one-time links open here; the system's default handler unless a test sets another.
    void setUrlOpener(std::function<void(const QUrl&)> opener) { m_openUrl = std::move(opener); }

    // The screen's operations; none throws, failures go to error().
    QCoro::Task<void> reload(std::stop_token stop = {});
    QCoro::Task<void> rename(LiveCredential credential);
    QCoro::Task<void> revoke(LiveCredential credential);
    QCoro::Task<void> revokeDevice(LiveDeviceKey key);
    QCoro::Task<void> openHandoff(QString target);

    // What the rows offer, for the buttons and for tests.
    void openRenameSheet(const LiveCredential& credential);
    void confirmRevoke(const LiveCredential& credential);
    void confirmRevokeDevice(const LiveDeviceKey& key);

Q_SIGNALS:
    void errorChanged();
    void openingBrowserChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeAddCards();
    QWidget* makeCredentialRow(const LiveCredential& credential, bool canRevoke);
    QWidget* makeDeviceRow(const LiveDeviceKey& key);
    void rebuildLists();
    void setError(std::optional<QString> error);
    void setOpeningBrowser(bool opening);
    void closeRenameSheet();
    void closeConfirmation();
    void openConfirmation(const QString& name, const QString& title, const QString& message,
                          const QString& actionLabel, std::function<void()> action);
    // Awaits a session operation and keeps its failure text (or clears it), if the screen still lives.
    QCoro::Task<void> settle(QCoro::Task<void> operation);
    // Starts an operation that outlives nothing: its result reaches only a living screen.
    void start(QCoro::Task<void>&& task);

    QPointer<LiveSession> m_session;
    std::function<void(const QUrl&)> m_openUrl;
    std::optional<QString> m_error;
    bool m_openingBrowser = false;
    std::optional<std::stop_source> m_appearance;

    QList<QPushButton*> m_addCards;
    QVBoxLayout* m_credentials = nullptr;
    QVBoxLayout* m_devices = nullptr;
    QWidget* m_progress = nullptr;
    ErrorText* m_errorText = nullptr;
    QPointer<CredentialRenameSheet> m_renameSheet;
    QPointer<QMessageBox> m_confirmation;
};
