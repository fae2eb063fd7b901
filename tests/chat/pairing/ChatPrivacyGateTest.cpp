/*
 * Checks the gate as a state machine whose outside calls the test answers by hand. The fixture's
 * hooks wait in a HeldStep until they are released or failed, and perform() applies one act and
 * then settles the event loop, so a script fixes the exact order in which answers, locks and
 * activity changes overtake each other. Two tables feed such scripts to one parameterised test
 * that compares the end state and the number of hook calls. Further tests cover the stored
 * setting, the change signals, a gate destroyed during a running step, and the owner check used
 * when there is no authenticate hook.
 */
#include "chat/pairing/ChatPrivacyGate.h"

#include "GateDoubles.h"

#include "core/Errors.h"
#include "core/PlatformWording.h"
#include "platform/UserPresence.h"

#include "support/Coro.h"
#include "support/InMemoryUserDefaults.h"
#include "support/SoftwareDeviceKey.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// The gate puts one of these two prefixes before the failure's own text, so an expected error also
// tells which operation failed.
const QString kUnlockPrefix = QStringLiteral("Не удалось открыть чаты: ");
const QString kChangePrefix = QStringLiteral("Настройка не изменена: ");
// Looked up instead of spelled out, so the expectation follows the wording table when its text
// changes.
const QString kNoOwnerCheck = PlatformWording::text(PlatformWording::Phrase::ChatOwnerCheckUnavailable);

// What the test does next to the gate or to one of its held hooks.
enum class Act {
    // The first three acts start an operation without waiting for its end. It may stay suspended
    // in a hook until a later act answers it.
    Unlock,
    EnableLock,
    DisableLock,
    // An answering act goes to the oldest waiting call of its hook, and HeldStep records a test
    // failure if none is waiting. With a load hook present, a script therefore needs LoadOn before
    // Allow.
    LoadOn,      // the load-policy hook answers "on"
    LoadOff,     // … answers "off"
    LoadFails,   // … fails with a server error
    Allow,       // the authenticate hook succeeds
    Refuse,      // … fails with a server error
    CancelTask,  // … fails with a cancelled task
    UserCancel,  // … fails with the user's cancel of the owner check
    UpdateOK,    // the update-policy hook succeeds
    UpdateFails, // … fails with a server error
    RemoteDone,  // the lock-remotely hook returns
    Lock,
    Inactive,
    Active,
};

// Selects the hooks makeGate() hands over; false leaves that hook empty. Without load the gate
// goes by its stored setting, and without authenticate or update it asks the presence check
// instead.
struct Hooks {
    bool authenticate = true;
    bool update = true;
    bool load = true;
    bool remote = true;
};

// The held steps belong to the fixture, not to a gate, so call counts add up over all the gates
// one test makes.
class ChatPrivacyGateTest : public ::testing::Test {
protected:
    // Builds the new gate first and then destroys the previous one, so a reference returned by an
    // earlier call dangles afterwards. What a test wants the gate to read from defaults must be
    // stored before this call.
    ChatPrivacyGate& makeGate(Hooks hooks = {}, std::optional<QString> settingNamespace = std::nullopt) {
        ChatPrivacyGate::Authenticate authenticateHook;
        if (hooks.authenticate) {
            // A plain lambda that returns waitVoid()'s coroutine, not a coroutine itself. A
            // coroutine lambda reaches its captures through the closure object, so a frame still
            // suspended after the gate and its hooks are gone would read a dead this.
            authenticateHook = [this](QString reason, std::stop_token stop) -> QCoro::Task<void> {
                reasons.append(reason);
                return waitVoid(authenticate, stop);
            };
        }
        ChatPrivacyGate::UpdatePolicy updateHook;
        if (hooks.update) {
            updateHook = [this](bool enabled, std::stop_token stop) {
                updates.append(enabled);
                return waitVoid(update, stop);
            };
        }
        ChatPrivacyGate::LoadPolicy loadHook;
        if (hooks.load) {
            loadHook = [this](std::stop_token stop) { return load.wait(stop); };
        }
        ChatPrivacyGate::LockRemotely remoteHook;
        if (hooks.remote) {
            remoteHook = [this](std::stop_token stop) { return waitVoid(remote, stop); };
        }
        gate = std::make_unique<ChatPrivacyGate>(defaults, std::move(settingNamespace),
                                                 std::move(authenticateHook), std::move(updateHook),
                                                 std::move(loadHook), std::move(remoteHook), presence);
        return *gate;
    }

    // Fits a held step to hooks that return nothing: the bool answer is dropped, while a failure
    // is rethrown by the co_await and reaches the gate. The step is held by reference and must
    // outlive the coroutine frame.
    static QCoro::Task<void> waitVoid(HeldStep& step, std::stop_token stop) {
        auto waiting = step.wait(stop);
        co_await std::move(waiting);
    }

    // Does one thing and then lets the event loop run, so the coroutines it resumed have gone as
    // far as they can before the next act. Without the settle() at the end, two acts could take
    // effect in a different order from the script's.
    void perform(Act act) {
        switch (act) {
        case Act::Unlock:
            // The outcome is kept because the operation may finish many acts later; TearDown
            // checks it for exceptions.
            runs.push_back(testing_support::start(gate->unlock()));
            break;
        case Act::EnableLock:
            runs.push_back(testing_support::start(gate->setLockEnabled(true)));
            break;
        case Act::DisableLock:
            runs.push_back(testing_support::start(gate->setLockEnabled(false)));
            break;
        case Act::LoadOn:
            load.release(true);
            break;
        case Act::LoadOff:
            load.release(false);
            break;
        case Act::LoadFails:
            load.fail(LiveHTTPError(503, std::nullopt, QStringLiteral("Сервер временно недоступен.")));
            break;
        case Act::Allow:
            authenticate.release();
            break;
        case Act::Refuse:
            authenticate.fail(LiveError(QStringLiteral("Нет ответа сервера.")));
            break;
        case Act::CancelTask:
            // Not the same as the user's cancel below: the gate shows a text for a cancelled task
            // and stays silent for the user's cancel.
            authenticate.fail(CancellationError());
            break;
        case Act::UserCancel:
            authenticate.fail(
                LocalAuthenticationError(LocalAuthenticationError::kUserCancel, QStringLiteral("x")));
            break;
        case Act::UpdateOK:
            update.release();
            break;
        case Act::UpdateFails:
            update.fail(LiveError(QStringLiteral("Подпись не прошла проверку.")));
            break;
        case Act::RemoteDone:
            remote.release();
            break;
        case Act::Lock:
            gate->lock();
            break;
        case Act::Inactive:
            gate->setApplicationActive(false);
            break;
        case Act::Active:
            gate->setApplicationActive(true);
            break;
        }
        settle();
    }

    // Every held call goes, then the gate; no coroutine frame outlives the test.
    void TearDown() override {
        const auto steps = {&authenticate, &update, &load, &remote, &presence.step};
        // A released step may lead to the next one: release until nothing waits.
        for (int round = 0; round < 10; ++round) {
            // Take an unlock still waiting for its policy. The first round releases the load with
            // true, which means the lock is on, so the gate goes on to authenticate; a later
            // release lets that call go too.
            for (HeldStep* step : steps) {
                step->releaseAll();
            }
            settle();
        }
        // The gate goes after the steps have drained, so operations that were still waiting end
        // normally on a living gate before their outcomes are read.
        gate.reset();
        settle();
        for (const auto& run : runs) {
            EXPECT_TRUE(run->ok()) << "the gate's operations never throw";
        }
    }

    InMemoryUserDefaults defaults;
    // The hooks reach these steps through the fixture. They are declared before the gate and so
    // destroyed after it.
    HeldStep authenticate;
    HeldStep update;
    HeldStep load;
    HeldStep remote;
    HeldPresenceCheck presence;
    QStringList reasons;
    QList<bool> updates;
    std::unique_ptr<ChatPrivacyGate> gate;
    std::vector<std::shared_ptr<testing_support::Outcome<void>>> runs;
};

// --- the stored setting -----------------------------------------------------------------------

TEST_F(ChatPrivacyGateTest, StoredSettingIsReadOnceAndAnythingButABoolMeansOn) {
    const QString key = QStringLiteral("chatLockEnabled");
    EXPECT_TRUE(makeGate().lockEnabled()) << "nothing stored";

    defaults.setRawValue(key, QStringLiteral("no"));
    EXPECT_TRUE(makeGate().lockEnabled()) << "a text other than a stored Bool's is no Bool";
    defaults.setRawValue(key, 0);
    EXPECT_TRUE(makeGate().lockEnabled()) << "a number is no Bool";

    defaults.setBool(key, false);
    ChatPrivacyGate& stored = makeGate();
    EXPECT_FALSE(stored.lockEnabled());
    defaults.setBool(key, true);
    EXPECT_FALSE(stored.lockEnabled()) << "read only when the gate is made";
}

TEST_F(ChatPrivacyGateTest, EachNamespaceHasItsOwnKey) {
    const QString first = QStringLiteral("0b7e5c1a-8a55-4f0e-9d7c-2f3e4a5b6c7d");
    const QString second = QStringLiteral("5d1f0a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
    // False is stored for the first namespace alone. The plain key and the second namespace must
    // still report the default, on.
    defaults.setBool(QStringLiteral("chatLockEnabled.profile.") + first, false);

    EXPECT_EQ(makeGate({}, std::nullopt).settingKey(), QStringLiteral("chatLockEnabled"));
    EXPECT_TRUE(gate->lockEnabled());
    EXPECT_EQ(makeGate({}, first).settingKey(), QStringLiteral("chatLockEnabled.profile.") + first);
    EXPECT_FALSE(gate->lockEnabled());
    EXPECT_TRUE(makeGate({}, second).lockEnabled());
}

TEST_F(ChatPrivacyGateTest, LoadedPolicyIsStoredUnderTheKey) {
    makeGate({}, QStringLiteral("p"));
    perform(Act::Unlock);
    // The answer "off" settles the unlock by itself: it is stored, the chats open, and
    // authenticate is not called.
    perform(Act::LoadOff);
    EXPECT_EQ(defaults.optionalBool(QStringLiteral("chatLockEnabled.profile.p")), false);
    EXPECT_FALSE(gate->lockEnabled());
    EXPECT_TRUE(gate->isUnlocked());
    EXPECT_EQ(authenticate.calls(), 0);
}

// --- the lifecycle ------------------------------------------------------------------------------

struct Transition {
    // Also becomes the last part of the test's name, so GoogleTest needs it unique within its
    // table and made of letters, digits and underscores.
    const char* name;
    bool storedLockEnabled;
    Hooks hooks;
    std::vector<Act> script;
    // Expected afterwards.
    bool unlocked;
    bool authenticating;
    std::optional<QString> error;
    bool lockEnabled;
    // These counts are of calls started, so a call still held at the end of the script is
    // included.
    int loads;
    int authentications;
    int remoteLocks;
    // Has a default because no row of the unlock table switches the lock, so those rows can leave
    // it out.
    int policyUpdates = 0;
};

// GoogleTest finds this function by argument-dependent lookup and prints the row's name in its
// reports instead of the raw bytes of the struct.
void PrintTo(const Transition& t, std::ostream* os) {
    *os << t.name;
}

class GateTransitionTest : public ChatPrivacyGateTest, public ::testing::WithParamInterface<Transition> {};

// clang-format off
constexpr Hooks kAll{};
// The order is authenticate, update, load, remote: this set lacks just the load hook.
constexpr Hooks kNoLoad{true, true, false, true};
using enum Act;

// Unlock: opening, deferring, failing and the locks that overtake them.
const Transition kUnlockTransitions[] = {
    {"LockOffWithoutLoadHookOpensAtOnce", false, kNoLoad, {Unlock}, true, false, {}, false, 0, 0, 0},
    {"LockOnWithoutLoadHookAuthenticates", true, kNoLoad, {Unlock}, false, true, {}, true, 0, 1, 0},
    {"UnlockFirstWaitsForThePolicy", false, kAll, {Unlock}, false, true, {}, false, 1, 0, 0},
    {"AuthenticationOpens", true, kAll, {Unlock, LoadOn, Allow}, true, false, {}, true, 1, 1, 0},
    {"PolicyOffOpensWithoutAuthentication", true, kAll, {Unlock, LoadOff}, true, false, {}, false, 1, 0, 0},
    {"FailedAuthenticationShowsItsText", true, kAll, {Unlock, LoadOn, Refuse}, false, false,
     kUnlockPrefix + QStringLiteral("Нет ответа сервера."), true, 1, 1, 0},
    {"CancelledTaskIsNoSilentCancel", true, kAll, {Unlock, LoadOn, CancelTask}, false, false,
     kUnlockPrefix + QStringLiteral("Операция отменена."), true, 1, 1, 0},
    {"UserCancelOfTheOwnerCheckIsSilent", true, kAll, {Unlock, LoadOn, UserCancel}, false, false, {}, true, 1, 1,
     0},
    {"FailedPolicyLoadShowsItsText", false, kAll, {Unlock, LoadFails}, false, false,
     kUnlockPrefix + QStringLiteral("Сервер временно недоступен."), false, 1, 0, 0},
    {"SuccessWhileInactiveIsDeferred", true, kAll, {Unlock, LoadOn, Inactive, Allow}, false, false, {}, true, 1, 1,
     0},
    {"DeferredUnlockOpensWhenActiveWithoutASecondPrompt", true, kAll, {Unlock, LoadOn, Inactive, Allow, Active},
     true, false, {}, true, 1, 1, 0},
    {"LockDropsTheDeferredUnlockAndLocksRemotely", true, kAll,
     {Unlock, LoadOn, Inactive, Allow, Lock, Active}, false, false, {}, true, 1, 1, 1},
    {"SuccessAfterALockLocksRemotelyOnceMore", true, kAll, {Unlock, LoadOn, Lock, Allow}, false, true, {}, true, 1,
     1, 1},
    {"SuccessAfterALockEndsWhenTheRemoteLockDid", true, kAll, {Unlock, LoadOn, Lock, Allow, RemoteDone}, false,
     false, {}, true, 1, 1, 1},
    {"FailureAfterALockShowsNothing", true, kAll, {Unlock, LoadOn, Lock, Refuse}, false, false, {}, true, 1, 1, 0},
    {"LockDuringThePolicyLoadDropsIt", true, kAll, {Unlock, Lock, LoadOff}, false, false, {}, true, 1, 0, 0},
    {"LockOfAnOpenGateLocksRemotely", true, kAll, {Unlock, LoadOn, Allow, Lock}, false, false, {}, true, 1, 1, 1},
    {"GoingInactiveClosesAnOpenGateAndLocksRemotely", true, kAll, {Unlock, LoadOn, Allow, Inactive}, false, false,
     {}, true, 1, 1, 1},
    {"LockOfAClosedGateAsksNothing", true, kAll, {Lock, Lock}, false, false, {}, true, 0, 0, 0},
    {"UnlockWaitsForTheRemoteLock", true, kAll, {Unlock, LoadOn, Allow, Lock, Unlock}, false, true, {}, true, 1, 1,
     1},
    {"UnlockGoesOnOnceTheRemoteLockEnded", true, kAll, {Unlock, LoadOn, Allow, Lock, Unlock, RemoteDone}, false,
     true, {}, true, 2, 1, 1},
    {"UnlockWhileInactiveDoesNothing", true, kAll, {Inactive, Unlock}, false, false, {}, true, 0, 0, 0},
    {"SecondUnlockWhileAuthenticatingDoesNothing", true, kAll, {Unlock, Unlock, LoadOn, Allow}, true, false, {},
     true, 1, 1, 0},
    {"UnlockOfAnOpenGateDoesNothing", true, kAll, {Unlock, LoadOn, Allow, Unlock}, true, false, {}, true, 1, 1, 0},
};

// Switching the lock: both directions open the chats; failures keep everything as it was.
const Transition kSettingTransitions[] = {
    {"SameValueDoesNothing", true, kAll, {EnableLock}, false, false, {}, true, 0, 0, 0, 0},
    {"SwitchingOffStoresItAndOpens", true, kAll, {DisableLock, UpdateOK}, true, false, {}, false, 0, 0, 0, 1},
    {"SwitchingOnStoresItAndOpens", false, kAll, {EnableLock, UpdateOK}, true, false, {}, true, 0, 0, 0, 1},
    {"SwitchWaitsForItsHook", true, kAll, {DisableLock}, false, true, {}, true, 0, 0, 0, 1},
    {"FailedSwitchShowsItsTextAndKeepsTheChatsOpen", true, kAll,
     {Unlock, LoadOn, Allow, DisableLock, UpdateFails}, true, false,
     kChangePrefix + QStringLiteral("Подпись не прошла проверку."), true, 1, 1, 0, 1},
    {"UnlockOfAnOpenGateLeavesTheSwitchFailureShown", true, kAll,
     {Unlock, LoadOn, Allow, DisableLock, UpdateFails, Unlock}, true, false,
     kChangePrefix + QStringLiteral("Подпись не прошла проверку."), true, 1, 1, 0, 1},
    {"LockDuringTheSwitchKeepsTheSettingAndLocksRemotely", true, kAll, {DisableLock, Lock, UpdateOK, RemoteDone},
     false, false, {}, true, 0, 0, 1, 1},
    {"FailedSwitchAfterALockShowsNothing", true, kAll, {DisableLock, Lock, UpdateFails}, false, false, {}, true, 0,
     0, 0, 1},
    {"SwitchWhileInactiveDoesNothing", true, kAll, {Inactive, DisableLock}, false, false, {}, true, 0, 0, 0, 0},
    {"SwitchWhileAuthenticatingDoesNothing", true, kAll, {Unlock, DisableLock}, false, true, {}, true, 1, 0, 0, 0},
    {"SwitchWaitsForTheRemoteLock", true, kAll, {Unlock, LoadOn, Allow, Lock, DisableLock}, false, true, {}, true,
     1, 1, 1, 0},
};

// clang-format on

TEST_P(GateTransitionTest, EndsInTheExpectedState) {
    const Transition& t = GetParam();
    // A value is stored for every row. Otherwise a row that changes nothing would leave the key
    // missing, and the last check would compare the expected bool with an empty optional.
    defaults.setBool(QStringLiteral("chatLockEnabled"), t.storedLockEnabled);
    makeGate(t.hooks);
    for (Act act : t.script) {
        perform(act);
    }
    // A success that arrives while the application is inactive is kept back. {Unlock, LoadOn,
    // Inactive, Allow} ends closed; a further Active opens the gate with the same single
    // authentication. A Lock before that Active discards the kept success, and the gate stays
    // closed.
    EXPECT_EQ(gate->isUnlocked(), t.unlocked);
    // True for the whole operation, not just the prompt. {Unlock} with a load hook ends with true,
    // one load and no authentication. It also stays true while an unlock or a switch waits for an
    // earlier remote lock.
    EXPECT_EQ(gate->isAuthenticating(), t.authenticating);
    // A lock makes the running attempt stale, so its failure is no longer shown: {Unlock, LoadOn,
    // Refuse} ends with a text, {Unlock, LoadOn, Lock, Refuse} with none. A failed switch keeps
    // its text even when an unlock of the open gate follows.
    EXPECT_EQ(gate->error(), t.error);
    // A switch takes effect once its hook has succeeded with no lock in between. From on,
    // {DisableLock, UpdateOK} gives false, while {DisableLock} alone and {DisableLock, Lock,
    // UpdateOK, RemoteDone} both keep true.
    EXPECT_EQ(gate->lockEnabled(), t.lockEnabled);
    // Shows whether a waiting unlock went on. {Unlock, LoadOn, Allow, Lock, Unlock} has one load,
    // because the second unlock waits for the remote lock; with RemoteDone added it loads again,
    // which makes 2.
    EXPECT_EQ(load.calls(), t.loads);
    EXPECT_EQ(authenticate.calls(), t.authentications);
    // Locking a closed, idle gate sends nothing, so {Lock, Lock} gives 0. In {Unlock, LoadOn,
    // Lock, Allow} the success comes too late to open the gate but still leads to one remote lock;
    // with Refuse in place of Allow there is nothing to undo and the count stays 0.
    EXPECT_EQ(remote.calls(), t.remoteLocks);
    EXPECT_EQ(update.calls(), t.policyUpdates);
    EXPECT_EQ(defaults.optionalBool(QStringLiteral("chatLockEnabled")), t.lockEnabled)
        << "the stored setting follows the gate's";
}

std::string transitionName(const ::testing::TestParamInfo<Transition>& info) {
    return info.param.name;
}

// The prefix and the row's name form the full test name, for example
// Unlock/GateTransitionTest.EndsInTheExpectedState/AuthenticationOpens, which can be used in a
// test filter.
INSTANTIATE_TEST_SUITE_P(Unlock, GateTransitionTest, ::testing::ValuesIn(kUnlockTransitions), transitionName);
INSTANTIATE_TEST_SUITE_P(Setting, GateTransitionTest, ::testing::ValuesIn(kSettingTransitions),
                         transitionName);

TEST_F(ChatPrivacyGateTest, UnlockReasonGoesToTheHookAndObserversSeeEveryStep) {
    ChatPrivacyGate& g = makeGate();
    // The spies are connected before the first act, as the change to authenticating is announced
    // as soon as the unlock starts.
    QSignalSpy unlocked(&g, &ChatPrivacyGate::isUnlockedChanged);
    QSignalSpy authenticating(&g, &ChatPrivacyGate::isAuthenticatingChanged);
    QSignalSpy errors(&g, &ChatPrivacyGate::errorChanged);
    perform(Act::Unlock);
    EXPECT_EQ(authenticating.count(), 1);
    perform(Act::LoadOn);
    perform(Act::Allow);
    EXPECT_EQ(reasons, QStringList{QStringLiteral("Открыть зашифрованные чаты Velarin")});
    EXPECT_EQ(unlocked.count(), 1);
    // On at Unlock and off after Allow. Passing from the policy load to the authentication
    // announces nothing in between.
    EXPECT_EQ(authenticating.count(), 2);
    EXPECT_EQ(errors.count(), 0) << "clearing an empty error announces nothing";
}

TEST_F(ChatPrivacyGateTest, GateDestroyedWhileItsStepsRunIsLeftAloneAndItsRemoteLockFinishes) {
    makeGate();
    perform(Act::Unlock);
    // The unlock is suspended in the load hook here. When LoadOn resumes it, it has to notice that
    // its gate is gone before it touches a member or asks for authentication.
    gate.reset();
    perform(Act::LoadOn);
    EXPECT_EQ(authenticate.calls(), 0) << "the unlock left without touching the gate";

    makeGate();
    perform(Act::Unlock);
    perform(Act::LoadOn);
    perform(Act::Allow);
    perform(Act::Lock);
    perform(Act::Unlock); // waits for the remote lock
    // Two coroutines are suspended at this point: the remote lock in its hook and the second
    // unlock waiting for it. RemoteDone still finds a waiting call, so the remote lock outlives
    // the gate that started it.
    gate.reset();
    perform(Act::RemoteDone);
    // The steps are shared, so this is one load from the first gate and one from the second. A
    // third would mean that the waiting unlock had gone on without its gate.
    EXPECT_EQ(load.calls(), 2) << "one load per gate: the waiting unlock went no further";
    EXPECT_EQ(remote.calls(), 1);
}

// --- without the authenticate hook: the owner check ------------------------------------------

struct PresenceCase {
    const char* name;
    // When false, no prompt is expected and the test does not read refusal.
    bool available;
    std::optional<int> systemReason; // the platform's code when it cannot evaluate
    std::optional<int> refusal;      // the prompt's failure code; none allows
    bool unlocked;
    std::optional<QString> error;
};

void PrintTo(const PresenceCase& c, std::ostream* os) {
    *os << c.name;
}

class GatePresenceTest : public ChatPrivacyGateTest, public ::testing::WithParamInterface<PresenceCase> {};

const PresenceCase kPresenceCases[] = {
    {"Allowed", true, {}, {}, true, {}},
    {"UserCancelIsSilent", true, {}, -2, false, {}},
    {"AppCancelIsSilent", true, {}, -9, false, {}},
    {"SystemCancelIsSilent", true, {}, -4, false, {}},
    {"OtherCodeIsShown", true, {}, -8, false, kUnlockPrefix + QStringLiteral("code -8")},
    {"UnavailableWithTheSystemsReason", false, -7, {}, false, kUnlockPrefix + QStringLiteral("code -7")},
    {"UnavailableWithoutAReason", false, {}, {}, false, kUnlockPrefix + kNoOwnerCheck},
};

TEST_P(GatePresenceTest, DecidesTheUnlock) {
    const PresenceCase& c = GetParam();
    presence.available = c.available;
    if (c.systemReason) {
        // The code is repeated in the text, so the expected error proves which reason was shown:
        // -7 becomes the unlock prefix followed by "code -7".
        presence.systemReason.emplace(*c.systemReason, QStringLiteral("code %1").arg(*c.systemReason));
    }
    // Without the authenticate hook the presence check decides. Without the load hook the unlock
    // goes by the stored setting, which is missing here and therefore on, so the owner is asked.
    makeGate({false, true, false, true});
    perform(Act::Unlock);
    if (c.available) {
        ASSERT_TRUE(gate->isAuthenticating()) << "held until the prompt is answered";
        // Stops the test if no prompt came, before prompts[0] is read from an empty list.
        ASSERT_EQ(presence.prompts.size(), 1);
        EXPECT_EQ(presence.prompts[0].reason, QStringLiteral("Открыть зашифрованные чаты Velarin"));
        EXPECT_EQ(presence.prompts[0].cancelTitle, QStringLiteral("Оставить закрытыми"));
        EXPECT_EQ(presence.prompts[0].fallbackTitle, QString());
        if (c.refusal) {
            presence.step.fail(
                LocalAuthenticationError(*c.refusal, QStringLiteral("code %1").arg(*c.refusal)));
        } else {
            presence.step.release();
        }
        settle();
    } else {
        EXPECT_TRUE(presence.prompts.isEmpty());
    }
    EXPECT_FALSE(gate->isAuthenticating());
    EXPECT_EQ(gate->isUnlocked(), c.unlocked);
    // The codes -2, -4 and -9 leave the gate closed without a text, while -8 leaves it just as
    // closed but shows "code -8" after the prefix.
    EXPECT_EQ(gate->error(), c.error);
}

std::string presenceName(const ::testing::TestParamInfo<PresenceCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(OwnerCheck, GatePresenceTest, ::testing::ValuesIn(kPresenceCases), presenceName);

TEST_F(ChatPrivacyGateTest, SwitchWithoutAnUpdateHookAsksTheOwnerWithItsOwnReason) {
    defaults.setBool(QStringLiteral("chatLockEnabled"), true);
    // With neither an authenticate nor an update hook, both switches below go to the presence
    // check, each with a reason of its own.
    makeGate({false, false, false, true});
    perform(Act::DisableLock);
    // The first prompt is allowed, which turns the lock off and opens the chats. The second, for
    // turning it on again, is refused with -8.
    presence.step.release();
    settle();
    perform(Act::EnableLock);
    presence.step.fail(LocalAuthenticationError(-8, QStringLiteral("Биометрия заблокирована.")));
    settle();
    ASSERT_EQ(presence.prompts.size(), 2);
    EXPECT_EQ(presence.prompts[0].reason, QStringLiteral("Отключить отдельную блокировку чатов"));
    EXPECT_EQ(presence.prompts[1].reason, QStringLiteral("Включить блокировку чатов"));
    // The refused second switch undoes nothing: the lock is still off and the chats still open
    // from the first one, and just the error is new.
    EXPECT_FALSE(gate->lockEnabled());
    EXPECT_TRUE(gate->isUnlocked());
    EXPECT_EQ(gate->error(), kChangePrefix + QStringLiteral("Биометрия заблокирована."));
}

TEST_F(ChatPrivacyGateTest, PlatformPresenceAdapterUnlocksRefusesOrIsUnavailable) {
    // This desktop's check gives no reason: the gate's own text.
    UnavailableUserPresence desktop;
    // No hook is given and nothing is stored, so the lock counts as on and the unlock depends on
    // the platform's check. Nothing is held in this test, so run() can take each unlock to its
    // end.
    ChatPrivacyGate onDesktop(defaults, std::nullopt, {}, {}, {}, {}, &desktop);
    EXPECT_TRUE(testing_support::run(onDesktop.unlock()).ok());
    EXPECT_EQ(onDesktop.error(), kUnlockPrefix + kNoOwnerCheck);

    // A gate without any presence check fails with the same text as one whose check is
    // unavailable.
    ChatPrivacyGate withoutCheck(defaults, std::nullopt, {}, {}, {}, {});
    EXPECT_TRUE(testing_support::run(withoutCheck.unlock()).ok());
    EXPECT_EQ(withoutCheck.error(), kUnlockPrefix + kNoOwnerCheck);

    ScriptedUserPresence scripted;
    // The gate is given the check's address, so the check is declared first and destroyed last.
    ChatPrivacyGate withCheck(defaults, std::nullopt, {}, {}, {}, {}, &scripted);
    scripted.refuseWith(LocalAuthenticationError::kAppCancel);
    EXPECT_TRUE(testing_support::run(withCheck.unlock()).ok());
    EXPECT_FALSE(withCheck.isUnlocked());
    EXPECT_EQ(withCheck.error(), std::nullopt);
    // The same gate is asked again: a silent cancel leaves it closed but ready for another
    // attempt.
    scripted.allow();
    EXPECT_TRUE(testing_support::run(withCheck.unlock()).ok());
    EXPECT_TRUE(withCheck.isUnlocked());
    EXPECT_EQ(scripted.reasons.last(), QStringLiteral("Открыть зашифрованные чаты Velarin"));
}

} // namespace
