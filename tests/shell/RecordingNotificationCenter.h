#pragma once

#include "core/Async.h"
#include "platform/LocalNotificationCenter.h"

#include <QList>
#include <QPointer>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A notification centre in memory: a scripted permission status and prompt, every added request
// recorded, additions that can be held until the test releases them.
class RecordingNotificationCenter final : public LocalNotificationCenter {
public:
    AuthorizationStatus status = AuthorizationStatus::NotDetermined;
    // What the user answers to the prompt, which only a not-determined status shows.
    std::optional<AuthorizationStatus> promptAnswer;
    bool failPermissionRequests = false;
    bool failAdds = false;
    bool holdAdds = false;

    int statusReads = 0;
    int permissionRequests = 0;
    int prompts = 0;
    QList<Request> added;

    // The owner may drop the centre while a call is suspended; no member is touched after that.
    ~RecordingNotificationCenter() override {
        for (const auto& waiter : std::exchange(m_held, {})) {
            waiter->cancel();
        }
    }

    QCoro::Task<AuthorizationStatus> authorizationStatus() override {
        QPointer<RecordingNotificationCenter> self(this);
        ++statusReads;
        co_await later();
        if (!self) {
            throw CancellationError();
        }
        co_return status;
    }

    QCoro::Task<void> requestAuthorization() override {
        QPointer<RecordingNotificationCenter> self(this);
        ++permissionRequests;
        co_await later();
        if (!self) {
            throw CancellationError();
        }
        if (failPermissionRequests) {
            throw CodedError(1, QStringLiteral("refused"));
        }
        if (status == AuthorizationStatus::NotDetermined && promptAnswer) {
            ++prompts;
            status = *promptAnswer;
        }
    }

    QCoro::Task<void> add(Request request) override {
        QPointer<RecordingNotificationCenter> self(this);
        added.append(std::move(request));
        if (holdAdds) {
            async::WaitAwaitable released(
                {}, [this](const std::shared_ptr<async::Waiter>& waiter) { m_held.push_back(waiter); });
            co_await std::move(released);
        }
        co_await later();
        if (!self) {
            throw CancellationError();
        }
        if (failAdds) {
            throw CodedError(2, QStringLiteral("not shown"));
        }
    }

    [[nodiscard]] std::size_t heldAdds() const { return m_held.size(); }
    void releaseAdds() {
        for (const auto& waiter : std::exchange(m_held, {})) {
            waiter->complete();
        }
    }

    // The user clicks a notification with this user info.
    void click(const QVariantMap& userInfo) { Q_EMIT activated(userInfo, QStringLiteral("token-1")); }

private:
    static QCoro::Task<void> later() {
        async::WaitAwaitable turn({},
                                  [](const std::shared_ptr<async::Waiter>& waiter) { waiter->complete(); });
        co_await std::move(turn);
    }

    std::vector<std::shared_ptr<async::Waiter>> m_held;
};
