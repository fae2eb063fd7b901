#pragma once

#include "core/Errors.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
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
// running), the owner's generation, and the task's stop token. After every wait the operation calls
// check(), which throws CancellationError once the owner is gone, the token stopped or the generation
// moved on; past a check the owner may be used directly.
class Staleness final {
public:
    Staleness(const QObject* owner, const Generation& generation, std::stop_token stop)
        : m_owner(owner)
        , m_generation(&generation)
        , m_value(generation.value())
        , m_stop(std::move(stop)) {}

    [[nodiscard]] bool isCurrent() const {
        return m_owner && !m_stop.stop_requested() && m_generation->value() == m_value;
    }
    void check() const {
        if (!isCurrent()) {
            throw CancellationError();
        }
    }

    [[nodiscard]] const std::stop_token& stop() const { return m_stop; }
    // The generation this operation began under.
    [[nodiscard]] std::uint64_t generation() const { return m_value; }

private:
    QPointer<const QObject> m_owner;
    const Generation* m_generation; // a member of the owner: read only while m_owner lives
    std::uint64_t m_value;
    std::stop_token m_stop;
};

} // namespace async
