#pragma once

#include "dev/service/DevelopmentService.h"

#include "core/Async.h"
#include "core/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace devservice {

// The realtime event feed of the call service: one event id sequence per account, each read answered
// with exactly one event as a "text/event-stream" body.
//
// A read without a cursor gets "realtime.cursor" at the head (the latest id, 0 before any event); a
// read behind the head gets the event right after its cursor; a read at the head waits until the
// account's next event; a cursor older than what is kept gets 409 "cursor_expired" with the latest id,
// which is always greater than that cursor; a cursor beyond the head is refused with 400.
//
// With a clock, an account's feed that has been quiet for kQuietCursor while a read waits at its head
// gets a new "realtime.cursor" event, so a read never outlasts the client's request time-out merely
// because no call changed.
class DevelopmentRealtimeFeed final {
public:
    static constexpr std::chrono::seconds kQuietCursor{20};

    struct Event {
        std::uint64_t id = 0;
        QByteArray name;
        QByteArray data;
    };

    // Times the quiet feeds' cursor events; none without one.
    void setClock(Clock* clock) { m_clock = clock; }

    // Appends an event to the account's sequence and answers the reads waiting on that account.
    std::uint64_t append(const QString& account, const QByteArray& name, const QByteArray& data);
    // Forgets the account's events below `id` (never past the head): a cursor older than `id - 1` has
    // expired.
    void forgetBefore(const QString& account, std::uint64_t id);

    // Answers `answer` now or once an event arrives. With `lose` the answer is chosen as usual but the
    // connection is closed instead.
    void read(const QString& account, std::optional<std::uint64_t> cursor, HeldRequest answer, bool lose);

    [[nodiscard]] std::uint64_t latest(const QString& account) const;
    // The events still kept, oldest first.
    [[nodiscard]] QList<Event> events(const QString& account) const;
    // Reads of the account waiting at the head whose client is still there.
    [[nodiscard]] int waiting(const QString& account) const;

    // The answer that carries one event.
    [[nodiscard]] static Response eventAnswer(const Event& event);

private:
    struct Waiter {
        std::uint64_t cursor = 0;
        HeldRequest answer;
        bool lose = false;
    };
    struct Sequence {
        QList<Event> kept;          // ids keptFrom .. latest, in order
        std::uint64_t keptFrom = 1; // id of the oldest event kept
        std::uint64_t latest = 0;
        QList<Waiter> waiters;
        // On the clock: the later of the last event and the start of the quiet timer.
        std::optional<Clock::Duration> quietSince;
    };

    static void release(HeldRequest& answer, const Response& response, bool lose);
    // Starts the account's quiet timer unless it runs.
    void watchQuiet(const QString& account);
    QCoro::Task<void> sendCursorWhenQuiet(QString account, std::stop_token stop);

    Clock* m_clock = nullptr;
    QHash<QString, Sequence> m_sequences;
    // After the sequences, so the timers stop first.
    std::map<QString, async::TaskHandle> m_quietTimers;
};

} // namespace devservice
