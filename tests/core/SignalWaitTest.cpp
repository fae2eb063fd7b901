/*
 * Exercises async::waitForSignal, which turns one emission of a Qt signal into an awaitable
 * result. Each test starts a wait, then emits the signal, stops the token or destroys the sender,
 * and lets waitUntil run until the outcome is marked finished. The outcome holds either the
 * signal's arguments or a CancellationError. A wait has to be started before the emission meant
 * for it, as a signal reaches only connections that already exist.
 */
#include "core/SignalWait.h"

#include "support/Coro.h"

#include <QMetaMethod>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

// Outside the anonymous namespace: the waits' coroutine frames hold its type.
class SignalWaitEmitter final : public QObject {
    Q_OBJECT
public:
    using QObject::isSignalConnected;
    using QObject::QObject;
signals:
    void pinged();
    // The name is passed by reference but the wait hands it back as a QString value, so the result
    // does not depend on the emitter's argument living on.
    void moved(int row, const QString& name);
};

namespace {

// The result type follows the number of arguments: none gives void, one gives the bare type, and
// two give a tuple with const and references stripped.
static_assert(
    std::is_same_v<async::detail::SignalTraits<decltype(&SignalWaitEmitter::pinged)>::Result, void>);
static_assert(std::is_same_v<async::detail::SignalTraits<decltype(&SignalWaitEmitter::moved)>::Result,
                             std::tuple<int, QString>>);
// The private-signal tag is not an argument.
static_assert(
    std::is_same_v<async::detail::SignalTraits<decltype(&QObject::objectNameChanged)>::Result, QString>);

TEST(SignalWaitTest, EndsWithTheArgumentsOfTheNextEmissionAfterItReturns) {
    SignalWaitEmitter emitter;
    // The empty braces give a stop token that can never be stopped, so here only the signal or the
    // sender's end can finish the wait.
    auto moved = start(async::waitForSignal(&emitter, &SignalWaitEmitter::moved, {}));
    emit emitter.moved(3, QStringLiteral("третий"));
    EXPECT_FALSE(moved->finished); // never resumed inside the emission
    // This arrives while the first result is still waiting to be delivered; it must not replace
    // it, so the value below is 3 and not 4.
    emit emitter.moved(4, QStringLiteral("later"));
    ASSERT_TRUE(waitUntil([&] { return moved->finished; }));
    ASSERT_TRUE(moved->ok());
    EXPECT_EQ(*moved->value, std::make_tuple(3, QStringLiteral("третий")));

    auto pinged = start(async::waitForSignal(&emitter, &SignalWaitEmitter::pinged, {}));
    emit emitter.pinged();
    ASSERT_TRUE(waitUntil([&] { return pinged->finished; }));
    EXPECT_TRUE(pinged->ok());

    // A signal declared in the base class works with a derived sender; setObjectName emits it
    // because the new name differs from the current one.
    auto renamed = start(async::waitForSignal(&emitter, &QObject::objectNameChanged, {}));
    emitter.setObjectName(QStringLiteral("renamed"));
    ASSERT_TRUE(waitUntil([&] { return renamed->finished; }));
    EXPECT_EQ(renamed->value, QStringLiteral("renamed"));
}

TEST(SignalWaitTest, StoppingTheTokenEndsWithCancellationAndLeavesNoConnection) {
    SignalWaitEmitter emitter;
    std::stop_source stop;
    auto pending = start(async::waitForSignal(&emitter, &SignalWaitEmitter::moved, stop.get_token()));
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->errorAs<CancellationError>());
    // The awaited signal and destroyed can each end a wait, so both are checked for leftover
    // connections. The emitter's using declaration makes the protected isSignalConnected callable
    // here.
    EXPECT_FALSE(emitter.isSignalConnected(QMetaMethod::fromSignal(&SignalWaitEmitter::moved)));
    EXPECT_FALSE(emitter.isSignalConnected(QMetaMethod::fromSignal(&QObject::destroyed)));
    emit emitter.moved(1, QString());

    // A token stopped before the call ends the wait without any emission.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(run(async::waitForSignal(&emitter, &SignalWaitEmitter::pinged, stopped.get_token()))
                    .errorAs<CancellationError>());
}

TEST(SignalWaitTest, TheSenderDestroyedFirstEndsWithCancellation) {
    auto emitter = std::make_unique<SignalWaitEmitter>();
    auto pending = start(async::waitForSignal(emitter.get(), &SignalWaitEmitter::pinged, {}));
    emitter.reset();
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->errorAs<CancellationError>());

    // The variable gives the null pointer the emitter's type; a null sender ends the wait just as
    // a destroyed one does.
    SignalWaitEmitter* none = nullptr;
    EXPECT_TRUE(run(async::waitForSignal(none, &SignalWaitEmitter::pinged, {})).errorAs<CancellationError>());
}

TEST(SignalWaitTest, AConnectionEndsWithTheWaitThatSucceeded) {
    SignalWaitEmitter emitter;
    auto pinged = start(async::waitForSignal(&emitter, &SignalWaitEmitter::pinged, {}));
    emit emitter.pinged();
    ASSERT_TRUE(waitUntil([&] { return pinged->finished; }));
    EXPECT_FALSE(emitter.isSignalConnected(QMetaMethod::fromSignal(&SignalWaitEmitter::pinged)));
    EXPECT_FALSE(emitter.isSignalConnected(QMetaMethod::fromSignal(&QObject::destroyed)));
}

// How the wait ends, and whether the cancel hook ran for it.
enum class WaitEnd { Emitted, StoppedDuringWait, StoppedBeforeWait, SenderDestroyed };

// The two flags are separate because three of the four ends cancel the wait, while only a stop
// during it runs the hook.
struct CancelHookCase {
    const char* name;
    WaitEnd end;
    bool hookRuns;
    bool cancelled;
};

void PrintTo(const CancelHookCase& row, std::ostream* out) {
    *out << row.name;
}

class SignalWaitCancelHookTest : public ::testing::TestWithParam<CancelHookCase> {};

// The hook is for ending what was awaited: it runs once, only for a stop during the wait, and before
// the waiting coroutine sees its CancellationError.
TEST_P(SignalWaitCancelHookTest, HookRunsOnlyForAStopDuringTheWaitAndBeforeItEnds) {
    const CancelHookCase& c = GetParam();
    auto emitter = std::make_unique<SignalWaitEmitter>();
    std::stop_source stop;
    // This has to come before the wait is started, so that the wait meets a token that is already
    // stopped.
    if (c.end == WaitEnd::StoppedBeforeWait) {
        stop.request_stop();
    }
    // Declared ahead of the hook, which captures it by reference and reads it when the stop in the
    // switch below runs the hook; by then start has filled it.
    std::shared_ptr<testing_support::Outcome<void>> pending;
    int hookRuns = 0;
    bool endedBeforeHook = false;
    pending = start(async::waitForSignal(emitter.get(), &SignalWaitEmitter::pinged, stop.get_token(), [&] {
        ++hookRuns;
        endedBeforeHook = pending->finished;
    }));
    switch (c.end) {
    case WaitEnd::Emitted:
        emit emitter->pinged();
        break;
    case WaitEnd::StoppedDuringWait:
        stop.request_stop();
        break;
    case WaitEnd::StoppedBeforeWait:
        break;
    case WaitEnd::SenderDestroyed:
        emitter.reset();
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    stop.request_stop(); // a stop after the end runs nothing
    EXPECT_EQ(hookRuns, c.hookRuns ? 1 : 0);
    // In rows where the hook does not run this keeps its initial false, so the check has force
    // only for StoppedDuringWait.
    EXPECT_FALSE(endedBeforeHook);
    EXPECT_EQ(pending->errorAs<CancellationError>() != nullptr, c.cancelled);
    EXPECT_EQ(pending->ok(), !c.cancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SignalWaitCancelHookTest,
    ::testing::Values(CancelHookCase{"Emitted", WaitEnd::Emitted, false, false},
                      CancelHookCase{"StoppedDuringWait", WaitEnd::StoppedDuringWait, true, true},
                      CancelHookCase{"StoppedBeforeWait", WaitEnd::StoppedBeforeWait, false, true},
                      CancelHookCase{"SenderDestroyed", WaitEnd::SenderDestroyed, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

#include "SignalWaitTest.moc"
