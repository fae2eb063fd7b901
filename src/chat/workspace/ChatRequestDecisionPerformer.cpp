/*
 * Sends a confirmed chat decision through the account session and records the outcome in the
 * workspace state. The decision supplies the action's kind and payload, the actions interface
 * sends them, and the result is sorted into success, cancellation or failure.
 */
#include "chat/workspace/ChatRequestDecisionPerformer.h"

#include "chat/workspace/ChatWorkspaceState.h"
#include "core/Errors.h"
#include "live/LiveSession.h"

LiveChatRequestActions::LiveChatRequestActions(LiveSession* session)
    : m_session(session) {}

QCoro::Task<void> LiveChatRequestActions::action(QString kind, QJsonObject data) {
    // Being thrown inside a coroutine, this reaches the caller at its co_await, not at the call
    // itself.
    if (!m_session) {
        throw CancellationError();
    }
    auto sending = m_session->action(std::move(kind), std::move(data));
    co_await std::move(sending);
}

bool LiveChatRequestActions::isCancellation(const std::exception_ptr& error) const {
    return LiveSession::isAuthorizationCancellation(error);
}

ChatRequestDecisionPerformer::ChatRequestDecisionPerformer(std::shared_ptr<ChatRequestActions> actions,
                                                           ChatWorkspaceState* state)
    : m_actions(std::move(actions))
    , m_state(state) {}

QCoro::Task<void> ChatRequestDecisionPerformer::perform(ChatRequestDecision decision) {
    // Only locals after the wait: the performer may be gone by then.
    const std::shared_ptr<ChatRequestActions> actions = m_actions;
    const QPointer<ChatWorkspaceState> state = m_state;
    if (!state) {
        co_return;
    }
    state->setRequestActionError(std::nullopt);
    // Kept past the catch block, so that the check for a vanished workspace below covers success
    // and failure alike.
    std::exception_ptr failure;
    try {
        auto sending = actions->action(decision.actionKind(), decision.actionData());
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // The workspace may have gone while the confirmation ran.
    if (!state) {
        co_return;
    }
    if (!failure) {
        state->clearRequestDecisionIf(decision);
        co_return;
    }
    // A cancel leaves the decision waiting and the error empty, so the same decision can be
    // confirmed again.
    if (actions->isCancellation(failure)) {
        co_return;
    }
    state->setRequestActionError(describeError(failure));
}
