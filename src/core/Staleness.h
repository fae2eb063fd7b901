#pragma once

#include "core/Errors.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <stop_token>

namespace async {

// An owner's generation: advancing it makes every operation that began before stale (a sign-out, a
// purge, a replaced account). Lives as a member of its owner, so it is read only while the owner is.
class Generation final {
public:
    [[nodiscard]] std::uint64_t value() const { return m_value; }
    void advance() { ++m_value; }

private:
    std::uint64_t m_value = 0;
};

// What an operation takes before its first wait: its owner (held weakly, since a dropped task keeps
// running), what must stay current (the owner's generation, or the room or call the operation works
// on), and the task's stop token. After every wait the operation calls check(), which throws
// CancellationError once the owner is gone, the token stopped or what it began with is no longer
// current; past a check the owner may be used directly.
class Staleness final {
public:
    // Compares the operation's room, call id, … with the owner's current one; asked only while the
    // owner lives, so it may use the owner directly.
    using StillCurrent = std::function<bool()>;

    Staleness(const QObject* owner, const Generation& generation, std::stop_token stop)
        : m_owner(owner)
        , m_generation(&generation)
        , m_value(generation.value())
        , m_stop(std::move(stop)) {}
    // Judged by identity instead of a generation; without `stillCurrent`, by the owner and the token
    // alone.
    Staleness(const QObject* owner, std::stop_token stop, StillCurrent stillCurrent = {})
        : m_owner(owner)
        , m_stop(std::move(stop))
        , m_stillCurrent(std::move(stillCurrent)) {}

    [[nodiscard]] bool isCurrent() const {
        return m_owner && !m_stop.stop_requested() && (!m_generation || m_generation->value() == m_value) &&
               (!m_stillCurrent || m_stillCurrent());
    }
    void check() const {
        if (!isCurrent()) {
            throw CancellationError();
        }
    }

    // Whether the owner still lives, stale or not: for the clean-up a stale operation still owes it.
    [[nodiscard]] bool ownerAlive() const { return !m_owner.isNull(); }
    [[nodiscard]] const std::stop_token& stop() const { return m_stop; }
    // The generation this operation began under (0 when judged by identity).
    [[nodiscard]] std::uint64_t generation() const { return m_value; }

private:
    QPointer<const QObject> m_owner;
    const Generation* m_generation = nullptr; // a member of the owner: read only while m_owner lives
    std::uint64_t m_value = 0;
    std::stop_token m_stop;
    StillCurrent m_stillCurrent;
};

} // namespace async
