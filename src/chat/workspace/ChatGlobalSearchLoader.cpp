#include "chat/workspace/ChatGlobalSearchLoader.h"

#include "chat/workspace/ChatMessageSearch.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Staleness.h"

ChatGlobalSearchLoader::ChatGlobalSearchLoader(ChatWorkspaceState* state, Clock* clock, LoadAll loadAll,
                                               QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_clock(clock)
    , m_loadAll(std::move(loadAll)) {
    // The value the search starts with is no change.
    m_query = m_state ? chat_search::trimmedQuery(m_state->globalSearchText()) : QString();
    if (m_state) {
        connect(m_state, &ChatWorkspaceState::globalSearchTextChanged, this,
                &ChatGlobalSearchLoader::queryChanged);
    }
}

ChatGlobalSearchLoader::~ChatGlobalSearchLoader() = default;

void ChatGlobalSearchLoader::queryChanged() {
    const QString query = chat_search::trimmedQuery(m_state->globalSearchText());
    if (query == m_query) {
        return;
    }
    m_query = query;
    if (query.isEmpty()) {
        m_pending.cancel();
        return;
    }
    // A new handle stops the previous pause: only the last keystroke of a burst loads.
    m_pending = async::TaskHandle::start([this](std::stop_token stop) { return loadAfterPause(stop); });
}

QCoro::Task<void> ChatGlobalSearchLoader::loadAfterPause(std::stop_token stop) {
    const async::Staleness current(this, stop);
    if (m_clock) {
        auto pausing = m_clock->sleep(kPause, stop);
        co_await std::move(pausing);
    }
    if (!current.isCurrent() || !m_loadAll) {
        co_return;
    }
    // The store shows its own error; what escapes it still reaches the unhandled-error report.
    async::detach(*this, m_loadAll());
}
