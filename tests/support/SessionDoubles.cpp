/*
 * Plays back scripted outcomes for a device key and a browser login step, through State objects
 * that the test shares with each fake. Key calls act on that state at once. authorize parks a
 * waiter in it; answer, fail and cancel store the outcome first and then complete the waiter, so
 * the resumed coroutine finds what to throw or return.
 */
#include "support/SessionDoubles.h"

#include "core/Errors.h"

bool FakeDeviceKey::createIfNeeded() {
    if (m_state->exists) {
        return false;
    }
    m_state->exists = true;
    ++m_state->created;
    return true;
}

void FakeDeviceKey::discard() noexcept {
    m_state->exists = false;
    ++m_state->discarded;
}

QString FakeDeviceKey::publicKeyBase64URL() const {
    if (!m_state->exists) {
        throw LiveError(QStringLiteral("no key"));
    }
    // The length matches a 65-byte public key in unpadded base64url: 63 bytes give 84 characters
    // and the last two give 3.
    return QString(87, u'A');
}

QCoro::Task<QString> FakeDeviceKey::sign(QString challenge, QString reason) {
    m_state->signedChallenges.append({challenge, reason});
    if (m_state->signFailure) {
        std::rethrow_exception(m_state->signFailure);
    }
    co_return QStringLiteral("signed-") + challenge;
}

QCoro::Task<QUrl> FakeWebAuthorizer::authorize(QUrl url, bool ephemeral, QString expectedState,
                                               std::stop_token token) {
    m_state->opened.append(url);
    m_state->ephemeral.append(ephemeral);
    m_state->states.append(expectedState);
    // The coroutine frame holds its own reference, so after the suspension it uses only this copy
    // and not the members of an authorizer that may be gone.
    auto state = m_state;
    if (state->autoConfirm) {
        state->answer = state->autoConfirm(url);
    }
    const bool answeredAlready = bool(state->autoConfirm);
    async::WaitAwaitable answered(
        token, [state, answeredAlready](const std::shared_ptr<async::Waiter>& waiter) {
            state->pending = waiter;
            if (answeredAlready) {
                waiter->complete(); // still resumed through the event loop, as a real page would be
            }
        });
    co_await std::move(answered);
    state->pending.reset();
    if (state->failure) {
        // The exchange clears the failure, so it ends one authorization and not the next.
        std::rethrow_exception(std::exchange(state->failure, nullptr));
    }
    co_return state->answer.value_or(QUrl());
}

void FakeWebAuthorizer::cancel() noexcept {
    ++m_state->cancels;
    if (m_state->pending) {
        m_state->failure = std::make_exception_ptr(
            WebAuthenticationError(WebAuthenticationError::kCanceledLogin, QStringLiteral("cancelled")));
        m_state->pending->complete();
    }
}

void FakeWebAuthorizer::answer(State& state, QUrl callback) {
    state.answer = std::move(callback);
    if (state.pending) {
        state.pending->complete();
    }
}

void FakeWebAuthorizer::fail(State& state, std::exception_ptr failure) {
    state.failure = std::move(failure);
    if (state.pending) {
        state.pending->complete();
    }
}
