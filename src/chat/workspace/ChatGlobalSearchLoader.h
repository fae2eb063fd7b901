#pragma once

#include "core/Async.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

class ChatWorkspaceState;
class Clock;

// Makes the store load every conversation when the global query changes, so the search sees them all.
// Only a change of the trimmed query counts (a blank typed at the end loads nothing again), an empty
// query loads nothing, and a burst of keystrokes starts one load once typing has paused. The load
// itself is never cancelled: it belongs to the store and runs to its end even if the workspace goes.
class ChatGlobalSearchLoader final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPause{250};
    using LoadAll = std::function<QCoro::Task<void>()>;

    ChatGlobalSearchLoader(ChatWorkspaceState* state, Clock* clock, LoadAll loadAll,
                           QObject* parent = nullptr);
    ~ChatGlobalSearchLoader() override;

private:
    void queryChanged();
    QCoro::Task<void> loadAfterPause(std::stop_token stop);

    QPointer<ChatWorkspaceState> m_state;
    Clock* const m_clock;
    LoadAll m_loadAll;
    QString m_query;
    async::TaskHandle m_pending;
};
