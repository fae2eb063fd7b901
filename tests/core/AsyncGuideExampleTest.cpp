// The async idiom exactly as CONTRIBUTING shows it, compiled and run: a change to one is made to the
// other.
#include "core/Clock.h"
#include "core/Staleness.h"

#include "support/Coro.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <stop_token>

using namespace std::chrono_literals;

namespace {

// What the example waits on: an answer that takes a second of the injected clock.
class EntrySource final {
public:
    explicit EntrySource(Clock& clock)
        : m_clock(clock) {}
    QCoro::Task<QByteArray> fetch(std::stop_token stop) {
        auto answering = m_clock.sleep(1s, stop);
        co_await std::move(answering);
        co_return QByteArrayLiteral("alpha,beta");
    }

private:
    Clock& m_clock;
};

class Catalogue final : public QObject {
public:
    explicit Catalogue(EntrySource& source)
        : m_source(source) {}

    QCoro::Task<void> reload(std::stop_token stop);
    // A sign-out: whatever began before is stale.
    void reset() { m_generation.advance(); }
    [[nodiscard]] const QList<QByteArray>& entries() const { return m_entries; }

private:
    static QList<QByteArray> decode(const QByteArray& body) { return body.split(','); }
    void setEntries(QList<QByteArray> entries) { m_entries = std::move(entries); }

    EntrySource& m_source;
    async::Generation m_generation;
    QList<QByteArray> m_entries;
};

// --- As in CONTRIBUTING ----------------------------------------------------------------------------
QCoro::Task<void> Catalogue::reload(std::stop_token stop) {
    // Taken before the first wait: the owner (held weakly, as a dropped task keeps running), its
    // generation and the task's token.
    const async::Staleness current(this, m_generation, stop);
    auto fetching = m_source.fetch(stop);
    const QByteArray body = co_await std::move(fetching); // named local, then co_await std::move(it)
    current.check();                                      // after every wait: owner alive, all current
    setEntries(decode(body));                             // setters emit at the end of the step
}
// ---------------------------------------------------------------------------------------------------

struct GuideCase {
    const char* name;
    // What happens while the answer is awaited.
    std::function<void(std::unique_ptr<Catalogue>&, std::stop_source&)> meanwhile;
    bool applied;
};

class AsyncGuideExampleTest : public ::testing::TestWithParam<GuideCase> {};

// A late answer drops out by itself, and never touches an owner that is gone.
TEST_P(AsyncGuideExampleTest, TheAnswerIsAppliedOnlyWhileTheOperationIsCurrent) {
    VirtualClock clock;
    EntrySource source(clock);
    auto catalogue = std::make_unique<Catalogue>(source);
    std::stop_source stop;
    const auto reloading = testing_support::start(catalogue->reload(stop.get_token()));
    GetParam().meanwhile(catalogue, stop);
    clock.advance(1s);
    testing_support::runPosted();
    ASSERT_TRUE(reloading->finished);
    if (GetParam().applied) {
        ASSERT_TRUE(reloading->ok());
        EXPECT_EQ(catalogue->entries(), QList<QByteArray>({"alpha", "beta"}));
        return;
    }
    EXPECT_NE(reloading->errorAs<CancellationError>(), nullptr);
    if (catalogue) {
        EXPECT_TRUE(catalogue->entries().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsyncGuideExampleTest,
    ::testing::Values(GuideCase{"NothingHappens", [](auto&, auto&) {}, true},
                      GuideCase{"OwnerReset", [](auto& catalogue, auto&) { catalogue->reset(); }, false},
                      GuideCase{"OwnerDestroyed", [](auto& catalogue, auto&) { catalogue.reset(); }, false},
                      GuideCase{"TaskStopped", [](auto&, auto& stop) { stop.request_stop(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
