/*
 * Checks two helpers that share no state. Staleness ties an operation to its owner, a stop token
 * and, if given, a generation or a comparison; the parameterized tests build one, apply a row's
 * change, and then ask whether the operation may go on. PendingChanges gathers change bits while
 * ChangeBatch scopes are open and passes them to its callback when the outermost scope ends, even
 * when an exception ends it.
 */
#include "core/ChangeBatch.h"
#include "core/Staleness.h"

#include <gtest/gtest.h>

#include <QObject>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

struct Owner : QObject {
    async::Generation generation;
    int room = 1;
};

// Rows for both parameterized suites. The step takes the owning pointer by reference, so that a
// row can destroy the owner as well as change it.
struct StaleCase {
    const char* name;
    std::function<void(std::unique_ptr<Owner>&, std::stop_source&)> after;
    bool current;
};

void PrintTo(const StaleCase& row, std::ostream* out) {
    *out << row.name;
}

class StalenessTest : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StalenessTest, AnOperationGoesOnOnlyWhileOwnerTokenAndGenerationHold) {
    auto owner = std::make_unique<Owner>();
    owner->generation.advance();
    std::stop_source stop;
    // The guard is made from the generation as it stands now; the GenerationAdvanced row moves the
    // owner's counter on afterwards, and the two no longer match.
    const async::Staleness staleness(owner.get(), owner->generation, stop.get_token());
    GetParam().after(owner, stop);
    EXPECT_EQ(staleness.isCurrent(), GetParam().current);
    // The two ways of asking must agree: where isCurrent gives false, check throws
    // CancellationError.
    if (GetParam().current) {
        EXPECT_NO_THROW(staleness.check());
    } else {
        EXPECT_THROW(staleness.check(), CancellationError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalenessTest,
    ::testing::Values(StaleCase{"NothingHappened", [](auto&, auto&) {}, true},
                      StaleCase{"OwnerDestroyed", [](auto& owner, auto&) { owner.reset(); }, false},
                      StaleCase{"TokenStopped", [](auto&, auto& stop) { stop.request_stop(); }, false},
                      StaleCase{"GenerationAdvanced", [](auto& owner, auto&) { owner->generation.advance(); },
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

// A second fixture over the same row type, since its rows expect other answers: an advanced
// generation leaves these operations current.
class IdentityStalenessTest : public ::testing::TestWithParam<StaleCase> {};

// Judged by what the operation began with (here a room) instead of a generation; the comparison is
// never asked once the owner is gone, since it reads the owner.
TEST_P(IdentityStalenessTest, AnOperationGoesOnOnlyWhileOwnerTokenAndItsRoomHold) {
    auto owner = std::make_unique<Owner>();
    std::stop_source stop;
    int asked = 0;
    // The raw pointer dangles once the owner is reset, so the owner must be tested before the
    // comparison is called. The room is copied now, as 1, so RoomReplaced later compares 2 with 1
    // and goes stale.
    const async::Staleness staleness(owner.get(), stop.get_token(),
                                     [&asked, raw = owner.get(), room = owner->room] {
                                         ++asked;
                                         return raw->room == room;
                                     });
    GetParam().after(owner, stop);
    EXPECT_EQ(staleness.isCurrent(), GetParam().current);
    if (!owner) {
        EXPECT_EQ(asked, 0);
    }
    if (GetParam().current) {
        EXPECT_NO_THROW(staleness.check());
    } else {
        EXPECT_THROW(staleness.check(), CancellationError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityStalenessTest,
    ::testing::Values(StaleCase{"NothingHappened", [](auto&, auto&) {}, true},
                      StaleCase{"OwnerDestroyed", [](auto& owner, auto&) { owner.reset(); }, false},
                      StaleCase{"TokenStopped", [](auto&, auto& stop) { stop.request_stop(); }, false},
                      StaleCase{"RoomReplaced", [](auto& owner, auto&) { owner->room = 2; }, false},
                      StaleCase{"GenerationAdvancedMeansNothingHere",
                                [](auto& owner, auto&) { owner->generation.advance(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OwnerStalenessTest, WithoutAComparisonOnlyTheOwnerAndTheTokenCount) {
    auto owner = std::make_unique<Owner>();
    std::stop_source stop;
    const async::Staleness staleness(owner.get(), stop.get_token());
    // The room goes from 1 to 2, yet the guard stays current because it was given nothing to
    // compare.
    owner->room = 2;
    EXPECT_TRUE(staleness.isCurrent());
    stop.request_stop();
    EXPECT_FALSE(staleness.isCurrent());
}

TEST(ChangeBatchTest, EachChangeGoesOutOnceWhenTheOutermostStepEndsEvenIfItThrows) {
    std::vector<unsigned> emitted;
    // Each call appends one entry, so the vector shows how many times changes went out as well as
    // which bits.
    async::PendingChanges changes([&](unsigned bits) { emitted.push_back(bits); });
    try {
        async::ChangeBatch outer(changes);
        changes.mark(1u);
        {
            async::ChangeBatch inner(changes);
            changes.mark(2u);
            changes.mark(1u);
        }
        EXPECT_TRUE(emitted.empty()); // the inner step is part of the outer one
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    // The marks 1, 2 and 1 merge into 1 | 2 = 3. The outer batch sends them from its destructor
    // while the exception unwinds, before the handler is entered.
    EXPECT_EQ(emitted, (std::vector<unsigned>{3u}));

    changes.mark(4u); // outside a batch: at once
    // Marking no bits sends nothing, so only the 4 is added to the list.
    changes.mark(0u);
    EXPECT_EQ(emitted, (std::vector<unsigned>{3u, 4u}));
}

TEST(ChangeBatchTest, AnObserverMayDestroyTheOwnerFromTheSignal) {
    struct Observed {
        std::unique_ptr<async::PendingChanges> changes;
    };
    auto observed = std::make_unique<Observed>();
    int calls = 0;
    observed->changes = std::make_unique<async::PendingChanges>([&](unsigned) {
        ++calls;
        // Frees the PendingChanges while its own callback is running, so the batch must not touch
        // it once the callback returns. The counter is raised first because the closure may be
        // gone after this.
        observed.reset();
    });
    {
        async::ChangeBatch batch(*observed->changes);
        observed->changes->mark(1u);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(observed, nullptr);
}

} // namespace
