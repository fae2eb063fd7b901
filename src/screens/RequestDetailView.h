#pragma once

#include "live/LiveModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class ActivitySpinner;
class ErrorText;
class LiveSession;
class PersonAvatar;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class StatusPill;

// One approval request in full, with the decisions its state offers. Each decision is confirmed in
// a dialog, then sent as a signed action; the session reloads the account data afterwards and the
// requests screen hands the request's new state to setItem().
//
// A decision outlives the pane: the action is not cancelled when the pane goes, and its end then
// touches nothing.
class RequestDetailView final : public QWidget {
    Q_OBJECT
public:
    RequestDetailView(LiveSession& session, LiveRequest item, QWidget* parent = nullptr);

    [[nodiscard]] const LiveRequest& item() const { return m_item; }
    // The same request in a newer state; the pending decision and the error text stay.
    void setItem(LiveRequest item);

    // The decision waiting in the confirmation dialog; none while no dialog is shown.
    [[nodiscard]] std::optional<ApprovalStatus> confirmation() const { return m_confirmation; }
    [[nodiscard]] std::optional<QString> error() const { return m_error; }
    // The open confirmation dialog, if any.
    [[nodiscard]] QMessageBox* confirmationDialog() const { return m_dialog; }

    // Sends the decision (no confirmation) and shows its failure; a cancelled authorization shows
    // nothing and a success leaves the pane to the reload.
    void perform(ApprovalStatus decision);

private:
    void buildHeading(QVBoxLayout* column, QWidget* content);
    void buildDecisionArea(QVBoxLayout* column, QWidget* content);
    void confirm(ApprovalStatus decision);
    void rebuildDecisions();
    void updateBusy();
    void setError(const QString& text);

    LiveSession& m_session;
    LiveRequest m_item;
    std::optional<ApprovalStatus> m_confirmation;
    std::optional<QString> m_error;
    std::vector<ApprovalStatus> m_shownDecisions;

    StatusPill* m_pill = nullptr;
    QLabel* m_title = nullptr;
    PersonAvatar* m_avatar = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_shortID = nullptr;
    QLabel* m_body = nullptr;
    QLabel* m_date = nullptr;
    QWidget* m_decisions = nullptr;
    QHBoxLayout* m_decisionButtons = nullptr;
    QWidget* m_signingNote = nullptr;
    QWidget* m_progress = nullptr;
    ActivitySpinner* m_spinner = nullptr;
    ErrorText* m_errorText = nullptr;
    QPointer<QMessageBox> m_dialog;
};
