#pragma once

#include "core/Async.h"
#include "live/SessionDeviceKey.h"
#include "live/SessionWebAuthorizer.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// A device key kept in memory. Sign answers are scripted.
class FakeDeviceKey final : public SessionDeviceKey {
public:
    struct State {
        bool exists = false;
        bool biometryAvailable = true;
        int created = 0;
        int discarded = 0;
        QList<QPair<QString, QString>> signedChallenges; // challenge, reason
        std::exception_ptr signFailure;
    };

    explicit FakeDeviceKey(std::shared_ptr<State> state = std::make_shared<State>())
        : m_state(std::move(state)) {}

    [[nodiscard]] bool exists() const override { return m_state->exists; }
    [[nodiscard]] bool biometryAvailable() const override { return m_state->biometryAvailable; }
    bool createIfNeeded() override;
    void discard() noexcept override;
    [[nodiscard]] QString publicKeyBase64URL() const override;
    [[nodiscard]] QCoro::Task<QString> sign(QString challenge, QString reason) override;

    [[nodiscard]] const std::shared_ptr<State>& state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

// A browser step that waits until the test answers it, or, in auto-confirm mode, answers by itself
// (for example through DevelopmentAccountService::confirmingAs).
class FakeWebAuthorizer final : public SessionWebAuthorizer {
public:
    struct State {
        QList<QUrl> opened;
        QList<bool> ephemeral;
        QList<QString> states;
        int cancels = 0;
        std::shared_ptr<async::Waiter> pending;
        std::optional<QUrl> answer;
        std::exception_ptr failure;
        // When set, every page is answered at once with what it returns for the page's URL.
        std::function<QUrl(const QUrl&)> autoConfirm;
    };

    explicit FakeWebAuthorizer(std::shared_ptr<State> state = std::make_shared<State>())
        : m_state(std::move(state)) {}

    [[nodiscard]] QCoro::Task<QUrl> authorize(QUrl url, bool ephemeral, QString expectedState,
                                              std::stop_token token) override;
    void cancel() noexcept override;

    // Completes the pending authorization with a callback URL or a failure.
    static void answer(State& state, QUrl callback);
    static void fail(State& state, std::exception_ptr failure);

    [[nodiscard]] const std::shared_ptr<State>& state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};
