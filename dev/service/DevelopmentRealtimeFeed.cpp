/*
 * Numbers the events of each account and answers a read with the one event after its cursor,
 * parking reads that have already seen the latest. append() stores an event and releases the
 * parked reads; read() picks an answer from the cursor or parks the request and makes sure the
 * quiet timer runs. The timer is a coroutine that itself calls append() when nothing has happened
 * for long enough. Throughout, the event with id n sits at kept[n - keptFrom], so removing events
 * and raising keptFrom must go together.
 */
#include "dev/service/DevelopmentRealtimeFeed.h"

#include "dev/service/DevelopmentChatBindingService.h"
#include "dev/service/DevelopmentChatService.h"

#include <algorithm>
#include <utility>

namespace devservice {

std::uint64_t DevelopmentRealtimeFeed::append(const QString& account, const QByteArray& name,
                                              const QByteArray& data) {
    Sequence& sequence = m_sequences[account];
    // The first event gets id 1, which leaves 0 to mean "before any event".
    const Event event{++sequence.latest, name, data};
    sequence.kept.append(event);
    if (m_clock) {
        sequence.quietSince = m_clock->now();
    }
    // Taken out first: answering a read may let its connection dispatch a pipelined read at once,
    // which may wait here again.
    const QList<Waiter> waiters = std::exchange(sequence.waiters, {});
    for (Waiter waiter : waiters) {
        if (!waiter.answer.isWaiting()) {
            continue;
        }
        // A read is parked only with its cursor at the head, so next is the id just appended. With
        // keptFrom 3 and cursor 4, event 5 is found at index 5 - 3 = 2.
        const std::uint64_t next = waiter.cursor + 1;
        release(waiter.answer, eventAnswer(sequence.kept.at(qsizetype(next - sequence.keptFrom))),
                waiter.lose);
    }
    return event.id;
}

void DevelopmentRealtimeFeed::forgetBefore(const QString& account, std::uint64_t id) {
    Sequence& sequence = m_sequences[account];
    // With latest 5 and id 9 this stops at 6: the list is empty and the next event, id 6, lands at
    // index 0. An id at or below keptFrom changes nothing.
    const std::uint64_t keptFrom = std::min(id, sequence.latest + 1);
    while (sequence.keptFrom < keptFrom) {
        sequence.kept.removeFirst();
        ++sequence.keptFrom;
    }
}

void DevelopmentRealtimeFeed::read(const QString& account, std::optional<std::uint64_t> cursor,
                                   HeldRequest answer, bool lose) {
    Sequence& sequence = m_sequences[account];
    if (!cursor) {
        release(answer, eventAnswer({sequence.latest, "realtime.cursor", "{}"}), lose);
        return;
    }
    if (*cursor > sequence.latest) {
        release(answer,
                DevelopmentChatService::error(400, QStringLiteral("invalid_cursor"),
                                              QStringLiteral("Курсор событий не выдавался.")),
                lose);
        return;
    }
    // The event after the cursor must still be kept: with keptFrom 4, cursor 3 is served event 4
    // while cursor 2 has expired.
    if (*cursor + 1 < sequence.keptFrom) {
        release(answer, EventStreamScript::cursorExpired(sequence.latest), lose);
        return;
    }
    if (*cursor < sequence.latest) {
        release(answer, eventAnswer(sequence.kept.at(qsizetype(*cursor + 1 - sequence.keptFrom))), lose);
        return;
    }
    // Reads whose client has left are cleared out here, so they do not pile up on an account
    // without events.
    sequence.waiters.removeIf([](const Waiter& w) { return !w.answer.isWaiting(); });
    sequence.waiters.append(Waiter{*cursor, std::move(answer), lose});
    watchQuiet(account);
}

void DevelopmentRealtimeFeed::watchQuiet(const QString& account) {
    if (!m_clock) {
        return;
    }
    async::TaskHandle& timer = m_quietTimers[account];
    if (!timer.isRunning()) {
        // Must be set before the coroutine starts, which dereferences it. The stretch counts from
        // this read, not from an event long past.
        m_sequences[account].quietSince = m_clock->now();
        timer = async::TaskHandle::start(
            [this, account](std::stop_token stop) { return sendCursorWhenQuiet(account, std::move(stop)); });
    }
}

QCoro::Task<void> DevelopmentRealtimeFeed::sendCursorWhenQuiet(QString account, std::stop_token stop) {
    // Runs while reads keep parking. Sequences are looked up after every wait: the table may have
    // grown meanwhile.
    for (;;) {
        const Clock::Duration due =
            *m_sequences[account].quietSince + std::chrono::duration_cast<Clock::Duration>(kQuietCursor);
        const Clock::Duration now = m_clock->now();
        // An event during the sleep moves due. Started at 100 s, the sleep ends at 120 s; after an
        // event at 112 s due is 132 s, so 12 s more are slept.
        if (now < due) {
            auto pausing = m_clock->sleep(due - now, stop);
            co_await std::move(pausing);
            async::throwIfCancelled(stop);
            continue;
        }
        // With nobody waiting the timer ends; the next parked read starts it again through
        // watchQuiet().
        if (waiting(account) == 0) {
            co_return;
        }
        // Answers the parked reads; those parked again meanwhile wait for the next quiet stretch.
        append(account, "realtime.cursor", "{}");
    }
}

// value() yields an empty sequence for an unknown account, so the answer is 0 and no entry is
// created.
std::uint64_t DevelopmentRealtimeFeed::latest(const QString& account) const {
    return m_sequences.value(account).latest;
}

QList<DevelopmentRealtimeFeed::Event> DevelopmentRealtimeFeed::events(const QString& account) const {
    return m_sequences.value(account).kept;
}

int DevelopmentRealtimeFeed::waiting(const QString& account) const {
    const auto found = m_sequences.constFind(account);
    if (found == m_sequences.cend()) {
        return 0;
    }
    // Parked reads whose client left stay listed until the next append or parked read, so they are
    // filtered out here.
    return int(std::count_if(found->waiters.cbegin(), found->waiters.cend(),
                             [](const Waiter& w) { return w.answer.isWaiting(); }));
}

Response DevelopmentRealtimeFeed::eventAnswer(const Event& event) {
    Response response = EventStreamScript::head();
    response.body = EventStreamScript().event(QByteArray::number(event.id), event.name, event.data).bytes();
    return response;
}

void DevelopmentRealtimeFeed::release(HeldRequest& answer, const Response& response, bool lose) {
    answer.release(lose ? Response::drop() : response);
}

} // namespace devservice
