#pragma once

#include <functional>
#include <utility>

namespace async {

// Which of an owner's observable properties a step changed, so that each change signal goes out once,
// at the end of the outermost step: an observer never sees a half-updated owner. Properties are bits
// the owner defines; the owner's emitter sends the signal of each bit set.
class PendingChanges final {
public:
    using Emitter = std::function<void(unsigned changes)>;
    explicit PendingChanges(Emitter emitter)
        : m_emitter(std::move(emitter)) {}
    PendingChanges(const PendingChanges&) = delete;
    PendingChanges& operator=(const PendingChanges&) = delete;

    // Emits at once outside a batch; inside one, at the batch's end.
    void mark(unsigned changes) {
        if (m_depth > 0) {
            m_pending |= changes;
        } else if (changes != 0) {
            emitNow(changes);
        }
    }
    [[nodiscard]] bool isBatching() const { return m_depth > 0; }

private:
    friend class ChangeBatch;
    // The emitter is copied first: a signal may destroy the owner, and with it this object.
    void emitNow(unsigned changes) {
        const Emitter emitter = m_emitter;
        emitter(changes);
    }

    Emitter m_emitter;
    unsigned m_pending = 0;
    int m_depth = 0;
};

// One step's batch: the changes marked while any batch of `changes` is open go out when the outermost
// one ends, thrown or not. Nothing of the owner is touched after the signals.
class ChangeBatch final {
public:
    explicit ChangeBatch(PendingChanges& changes)
        : m_changes(changes) {
        ++m_changes.m_depth;
    }
    ~ChangeBatch() {
        if (--m_changes.m_depth == 0) {
            if (const unsigned pending = std::exchange(m_changes.m_pending, 0u); pending != 0) {
                m_changes.emitNow(pending);
            }
        }
    }
    ChangeBatch(const ChangeBatch&) = delete;
    ChangeBatch& operator=(const ChangeBatch&) = delete;

private:
    PendingChanges& m_changes;
};

} // namespace async
