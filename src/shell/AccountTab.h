#pragma once

#include "calls/core/CallModel.h"
#include "shell/AccountTabCatalog.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

class AccountTabUIState;
class CallService;
class ChatBubbleMediaFactory;
class ChatPrivacyGate;
class ChatStore;
class ChatTabState;
class LiveSession;
class NotificationController;
class SessionFactory;

// One account tab: every per-account service object of its account and nothing of any other tab.
//
// Build order (each object exists before the next one that uses it): interface state; chat state;
// session for the record's storage profile; chat store over the session; chat gate with four hooks
// into the session; call transport whose closures are the session's call paths; key provider over
// the chat store; media session; call service over those three. No object of the stack holds the tab, and
// every hook holds the session weakly: the tab owns the session and destroys it last.
class AccountTab final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        std::optional<QString> acceptedAccountID READ acceptedAccountID NOTIFY acceptedAccountIDChanged)
    Q_PROPERTY(bool isClosing READ isClosing NOTIFY closingChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY readyChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(int activityCount READ activityCount NOTIFY activityCountChanged)
    Q_PROPERTY(bool canClose READ canClose NOTIFY canCloseChanged)

public:
    // Builds the object stack; no network, keychain, file or defaults access, no task. The factory's
    // services and the notification controller outlive the tab.
    AccountTab(const AccountTabCatalog::Record& record, const SessionFactory& sessions,
               NotificationController& notifications, QObject* parent = nullptr);
    ~AccountTab() override;

    [[nodiscard]] const QUuid& id() const { return m_record.id; }
    [[nodiscard]] const AccountTabCatalog::Record& record() const { return m_record; }
    [[nodiscard]] LiveSession& session() const { return *m_session; }
    [[nodiscard]] ChatPrivacyGate& chatGate() const { return *m_chatGate; }
    [[nodiscard]] ChatStore& chatStore() const { return *m_chatStore; }
    [[nodiscard]] CallService& calls() const { return *m_calls; }
    [[nodiscard]] AccountTabUIState& ui() const { return *m_ui; }
    // Drafts, the last conversation and the recorder of chat media.
    [[nodiscard]] ChatTabState& chatState() const { return *m_chatState; }
    // What the conversation pane makes its attachment views with; null: file rows only.
    [[nodiscard]] const std::shared_ptr<ChatBubbleMediaFactory>& bubbleMedia() const { return m_bubbleMedia; }
    // The application's notification controller; null only once it is gone.
    [[nodiscard]] NotificationController* notifications() const;

    // The account the tabs controller accepted for this tab; none until then and after deactivation.
    [[nodiscard]] const std::optional<QString>& acceptedAccountID() const { return m_acceptedAccountID; }
    // Set once the tab is being closed or discarded as a duplicate; never reset.
    [[nodiscard]] bool isClosing() const { return m_isClosing; }

    // Shows a signed-in account that the controller accepted, and the session still names it.
    [[nodiscard]] bool isReady() const;
    // The account's nickname, or "Новый аккаунт" without account data.
    [[nodiscard]] QString title() const;
    // Friend requests plus incoming pending requests.
    [[nodiscard]] int activityCount() const;
    // Not closing and no call under way.
    [[nodiscard]] bool canClose() const;

    // Locks the chat gate, purges the chat store, clears the chat state; in that order. The session's
    // token, account data and the interface state stay.
    void purgePrivateState();

    // What the call service calls a peer: the display name of the contact with that user id.
    [[nodiscard]] std::optional<QString> peerName(const QUuid& peerID) const;
    // What the call service does with a ringing call: a notification for this tab and the account
    // the session holds now. Nothing without account data. Never fails.
    QCoro::Task<void> notifyIncomingCall(IncomingCallInvite invite) const;

Q_SIGNALS:
    void acceptedAccountIDChanged();
    void closingChanged();
    void readyChanged();
    void titleChanged();
    void activityCountChanged();
    void canCloseChanged();

private:
    friend class AccountTabs;

    // Only the tabs controller accepts, deactivates and closes a tab.
    void setAcceptedAccountID(std::optional<QString> accountID);
    void markClosing();

    struct Derived {
        bool isReady = false;
        QString title;
        int activityCount = 0;
        bool canClose = false;
    };
    [[nodiscard]] Derived derived() const;
    // Compares the derived values with those last announced and announces what changed.
    void updateDerived();

    const AccountTabCatalog::Record m_record;
    const QPointer<NotificationController> m_notifications;
    const std::shared_ptr<ChatBubbleMediaFactory> m_bubbleMedia;
    // Declared in build order, so the session goes last.
    const std::unique_ptr<AccountTabUIState> m_ui;
    const std::unique_ptr<ChatTabState> m_chatState;
    const std::unique_ptr<LiveSession> m_session;
    const std::unique_ptr<ChatStore> m_chatStore;
    const std::unique_ptr<ChatPrivacyGate> m_chatGate;
    const std::unique_ptr<CallService> m_calls;

    std::optional<QString> m_acceptedAccountID;
    bool m_isClosing = false;
    Derived m_derived;
};
