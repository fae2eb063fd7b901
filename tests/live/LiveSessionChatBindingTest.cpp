/*
 * Follows the chat binding of a LiveSession through its life: unlockChats() performs a signed
 * action, sends a new random value to the server and starts a loop that refreshes it, until a
 * failed refresh, a lock or the end of the session drops it. The fixture joins fake account and
 * chat services over one fake HTTP server and a virtual clock, so tests move time by hand and then
 * count requests and sleepers. Tests that step in halfway hold one answer before starting the
 * unlock and release it at the chosen moment. The last tests cover locking and the per-account
 * lock setting.
 */
#include "AccountSessionFixture.h"
#include "ChatSessionFixture.h"

#include "core/Base64Url.h"

#include <ostream>

using namespace std::chrono_literals;
using testing_support::DevelopmentChatBindingService;
using testing_support::DevelopmentService;
using testing_support::Response;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

class LiveSessionChatBindingTest : public AccountSessionFixture {
protected:
    using Peer = LiveSessionChatTestPeer;

    // `chat` is built on the base class's `fake`, which exists before the members of this class,
    // and attach() runs in the constructor body, when both services are ready.
    LiveSessionChatBindingTest() { chat.attach(accounts); }

    // Signed in with a bound device key, so the unlock action is signed on this machine.
    LiveSession& ready() { return bound(); }

    // Read from the store, not from the session; gives an empty string when no token is stored.
    [[nodiscard]] QString token() const { return store->token().value_or(QString()); }
    // A running total, not the number of requests in one interval.
    [[nodiscard]] int refreshRequests() const { return int(fake.requestsTo("/mobile/chat/refresh").size()); }

    // Moves virtual time on by one refresh interval and waits until the loop woken by it has done
    // its step: asleep again, or ended (also when the session is gone).
    void passRefreshInterval(int expectedRefreshes) {
        // `expectedRefreshes` is the running total after this interval, so three refreshes in a
        // row take 1, 2 and 3. Repeating the present total says that no refresh is due: the wait
        // below is then skipped and only the settling is checked.
        clock.advance(600s);
        if (expectedRefreshes > refreshRequests()) {
            ASSERT_TRUE(fake.waitForRequestsTo("/mobile/chat/refresh", expectedRefreshes));
        }
        ASSERT_TRUE(waitUntil([&] {
            // The null check has to come first, because the last term dereferences the session.
            // One sleeper means that the loop is waiting for its next turn.
            const bool settled = !session || clock.sleepers() == 1u || !Peer::refreshLoopRunning(*session);
            return settled && networking->requestsInFlight() == 0;
        }));
    }

    DevelopmentChatBindingService chat{fake};
};

TEST_F(LiveSessionChatBindingTest, UnlockBindsAFreshRandomValueAndChatRequestsCarryIt) {
    LiveSession& s = ready();
    ASSERT_TRUE(run(s.unlockChats()).ok());
    ASSERT_TRUE(s.chatBinding().has_value());
    const QString first = *s.chatBinding();
    // 32 random bytes are 256 bits, and at 6 bits a character unpadded base64url needs 43
    // characters; padding would make it 44.
    EXPECT_EQ(first.size(), 43);
    const std::optional<QByteArray> raw = base64UrlDecode(first);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->size(), 32);
    EXPECT_EQ(chat.binding(token()), first.toUtf8());
    EXPECT_TRUE(chat.isUnlocked(anna.id));

    const auto bind = fake.requestsTo("/mobile/chat/bind");
    ASSERT_EQ(bind.size(), 1);
    EXPECT_EQ(bind[0].body, R"({"binding":")" + first.toUtf8() + R"("})");
    // The bind request carries the new value in its header as well as in its body, though the
    // server has not confirmed it yet.
    EXPECT_EQ(bind[0].header("X-Velarin-Chat-Binding"), first.toUtf8());
    EXPECT_EQ(bind[0].header("Content-Type"), "application/json");
    ASSERT_EQ(accounts.performedActions().size(), 1);
    EXPECT_EQ(accounts.performedActions()[0].kind, QStringLiteral("unlock_chats"));
    EXPECT_EQ(accounts.performedActions()[0].data, QJsonObject());

    chat.onChat("GET", "/mobile/chat/inbox", Response::json(200, "[]"));
    EXPECT_TRUE(run(s.chatJSON(QStringLiteral("/mobile/chat/inbox"))).ok());
    EXPECT_EQ(chat.bindingMismatches(), 0);

    // A second unlock replaces the binding and leaves one refresh loop.
    ASSERT_TRUE(run(s.unlockChats()).ok());
    ASSERT_TRUE(s.chatBinding().has_value());
    EXPECT_NE(*s.chatBinding(), first);
    EXPECT_EQ(chat.binding(token()), s.chatBinding()->toUtf8());
    // One sleeper after two unlocks: the loop of the first binding must not go on sleeping beside
    // the new one.
    EXPECT_EQ(clock.sleepers(), 1u);
}

TEST_F(LiveSessionChatBindingTest, BindingIsRefreshedEvery600SecondsOfTheSessionClock) {
    LiveSession& s = ready();
    ASSERT_TRUE(run(s.unlockChats()).ok());
    const QByteArray binding = s.chatBinding()->toUtf8();

    // 599 seconds must wake nothing and the next one must. The event pass in between gives a
    // refresh sent too early the chance to show itself.
    clock.advance(599s);
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshRequests(), 0);
    clock.advance(1s);
    ASSERT_TRUE(fake.waitForRequestsTo("/mobile/chat/refresh", 1));
    // The loop must be asleep again before time moves on, or the next 600 seconds could pass
    // before it had set its wake-up.
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 1u && networking->requestsInFlight() == 0; }));
    passRefreshInterval(2);
    passRefreshInterval(3);

    const auto refreshes = fake.requestsTo("/mobile/chat/refresh");
    ASSERT_EQ(refreshes.size(), 3);
    // A refresh keeps the same binding: its value travels in the header, and the body is an empty
    // object.
    for (const auto& request : refreshes) {
        EXPECT_EQ(request.header("X-Velarin-Chat-Binding"), binding);
        EXPECT_EQ(request.body, "{}");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
    EXPECT_EQ(s.chatBinding(), QString::fromUtf8(binding));
    EXPECT_TRUE(Peer::refreshLoopRunning(s));
}

TEST_F(LiveSessionChatBindingTest, FailedRefreshDropsTheBindingAndIsNotRetried) {
    LiveSession& s = ready();
    ASSERT_TRUE(run(s.unlockChats()).ok());
    fake.enqueue("POST", "/mobile/chat/refresh", Response::json(503, {}));
    passRefreshInterval(1);
    // The failed answer's resumption is queued after the request leaves the flight list.
    ASSERT_TRUE(waitUntil([&] { return !Peer::refreshLoopRunning(s); }));
    EXPECT_FALSE(s.chatBinding().has_value());
    // Another 600 seconds pass with the total still at 1; a loop that tried again would send its
    // second request here.
    passRefreshInterval(1);
    EXPECT_EQ(refreshRequests(), 1);
    EXPECT_TRUE(s.hasSession());

    // Later chat requests go without the header.
    fake.on("GET", "/mobile/chat/inbox", Response::json(200, "[]"));
    ASSERT_TRUE(run(s.chatJSON(QStringLiteral("/mobile/chat/inbox"))).ok());
    EXPECT_FALSE(fake.requestsTo("/mobile/chat/inbox")[0].hasHeader("X-Velarin-Chat-Binding"));
}

// An answer by which the server shows that it has no bind endpoint. The unlock then succeeds
// without a binding.
struct UnsupportedBindCase {
    const char* name;
    DevelopmentChatBindingService::BindAnswer answer;
};

void PrintTo(const UnsupportedBindCase& row, std::ostream* out) {
    *out << row.name;
}

class ChatBindingUnsupportedTest : public LiveSessionChatBindingTest,
                                   public ::testing::WithParamInterface<UnsupportedBindCase> {};

TEST_P(ChatBindingUnsupportedTest, ServiceWithoutBindingsUnlocksWithoutOne) {
    LiveSession& s = ready();
    // An earlier binding's loop ends at its next wake-up once the binding is gone.
    ASSERT_TRUE(run(s.unlockChats()).ok());
    // Without a binding from the first unlock, the later check that the second one drops it would
    // prove nothing.
    ASSERT_TRUE(s.chatBinding().has_value());

    chat.bindAnswer = GetParam().answer;
    auto unlocked = run(s.unlockChats());
    ASSERT_TRUE(unlocked.ok()) << failureText(unlocked).toStdString();
    EXPECT_FALSE(s.chatBinding().has_value());
    // The first interval wakes the old loop, which ends without sending a refresh; the second
    // shows that nothing is left to wake.
    passRefreshInterval(0);
    passRefreshInterval(0);
    EXPECT_EQ(refreshRequests(), 0);
    EXPECT_EQ(clock.sleepers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatBindingUnsupportedTest,
    ::testing::Values(UnsupportedBindCase{"NotFound", DevelopmentChatBindingService::BindAnswer::NotFound},
                      UnsupportedBindCase{"MethodNotAllowed",
                                          DevelopmentChatBindingService::BindAnswer::MethodNotAllowed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveSessionChatBindingTest, RefusedBindFailsWithTheChatPathErrorAndKeepsNoBinding) {
    LiveSession& s = ready();
    chat.bindAnswer = DevelopmentChatBindingService::BindAnswer::Refuse;
    auto result = run(s.unlockChats());
    const LiveHTTPError* e = result.errorAs<LiveHTTPError>();
    ASSERT_TRUE(e) << failureText(result).toStdString();
    // Unlike the unsupported cases above, a refusal fails the whole unlock, and no refresh loop is
    // started.
    EXPECT_EQ(e->status(), 403);
    EXPECT_EQ(e->code(), QStringLiteral("chat_locked"));
    EXPECT_EQ(e->message(), QStringLiteral("Чаты закрыты на сервере."));
    EXPECT_FALSE(s.chatBinding().has_value());
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(LiveSessionChatBindingTest, FailingRandomSourceSendsNoBind) {
    LiveSession& s = ready();
    // The fill function reports failure by returning false. The unlock must stop there, since a
    // buffer that was never filled would make a predictable binding.
    Peer::setRandomFill(s, [](unsigned char*, int) { return false; });
    auto result = run(s.unlockChats());
    EXPECT_EQ(failureText(result), QStringLiteral("Не удалось защитить процесс чатов."));
    EXPECT_TRUE(result.errorAs<LiveError>());
    EXPECT_FALSE(s.chatBinding().has_value());
    EXPECT_TRUE(fake.requestsTo("/mobile/chat/bind").isEmpty());
}

TEST_F(LiveSessionChatBindingTest, AccountChangedDuringTheUnlockActionCancelsWithoutBind) {
    LiveSession& s = ready();
    // The reload after the action shows another account.
    auto reload = fake.hold("GET", "/mobile/data");
    auto unlocking = start(s.unlockChats());
    // By now the action has gone through and only the reload is open. A bind sent after the other
    // account's snapshot arrives would belong to an account that did not ask for the unlock.
    ASSERT_TRUE(reload.waitForArrival());
    reload.release(Response::json(200, DevelopmentService::defaultSnapshot()));
    ASSERT_TRUE(waitUntil([&] { return unlocking->finished; }));
    EXPECT_TRUE(unlocking->errorAs<CancellationError>()) << failureText(*unlocking).toStdString();
    EXPECT_TRUE(fake.requestsTo("/mobile/chat/bind").isEmpty());
    EXPECT_FALSE(s.chatBinding().has_value());
}

TEST_F(LiveSessionChatBindingTest, SignOutDuringTheUnlockActionSendsNoBind) {
    LiveSession& s = ready();
    auto finish = fake.hold("POST", "/mobile/device/actions/finish");
    auto unlocking = start(s.unlockChats());
    ASSERT_TRUE(finish.waitForArrival());
    // The logout completes while the finish answer is held. The 200 released afterwards reports a
    // successful action, but the session that asked for it has ended, so it must not lead on to a
    // bind.
    ASSERT_TRUE(run(s.logout()).ok());
    finish.release(Response::json(200, "{}"));
    ASSERT_TRUE(waitUntil([&] { return unlocking->finished; }));
    EXPECT_TRUE(LiveSession::isAuthorizationCancellation(unlocking->error))
        << failureText(*unlocking).toStdString();
    EXPECT_TRUE(fake.requestsTo("/mobile/chat/bind").isEmpty());
    EXPECT_FALSE(s.chatBinding().has_value());
}

TEST_F(LiveSessionChatBindingTest, SessionEndDropsTheBindingAndItsLoop) {
    LiveSession& s = ready();
    ASSERT_TRUE(run(s.unlockChats()).ok());
    ASSERT_TRUE(run(s.logout()).ok());
    EXPECT_FALSE(s.chatBinding().has_value());
    // Checked before time moves: logout stops the loop at once instead of leaving it to notice at
    // its next wake-up.
    EXPECT_FALSE(Peer::refreshLoopRunning(s));
    passRefreshInterval(0);
    EXPECT_EQ(refreshRequests(), 0);
}

TEST_F(LiveSessionChatBindingTest, DestroyedSessionLeavesNoLoopBehind) {
    LiveSession& s = ready();
    ASSERT_TRUE(run(s.unlockChats()).ok());
    // `s` refers to a destroyed object from here on, so only the fixture's members may be used.
    // The sleeper count below shows that the loop's sleep was given up together with the session.
    session.reset();
    passRefreshInterval(0);
    EXPECT_EQ(refreshRequests(), 0);
    EXPECT_EQ(clock.sleepers(), 0u);
}

// --- chat lock ----------------------------------------------------------------------------------

TEST_F(LiveSessionChatBindingTest, RemoteLockDropsTheBindingOnBothSides) {
    LiveSession& s = ready();
    ASSERT_TRUE(run(s.unlockChats()).ok());
    ASSERT_TRUE(run(s.lockChats()).ok());
    EXPECT_EQ(chat.remoteLocks(), 1);
    EXPECT_FALSE(chat.binding(token()).has_value());
    EXPECT_FALSE(chat.isUnlocked(anna.id));
    EXPECT_FALSE(s.chatBinding().has_value());
    EXPECT_FALSE(Peer::refreshLoopRunning(s));
    const auto sent = fake.requestsTo("POST", "/mobile/chat/lock");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token().toUtf8());
    // The lock goes out with the token alone, although a binding was in place when lockChats() was
    // called.
    EXPECT_FALSE(sent[0].hasHeader("X-Velarin-Chat-Binding"));
}

TEST_F(LiveSessionChatBindingTest, RemoteLockNeverFails) {
    LiveSession& s = ready();
    ASSERT_TRUE(run(s.unlockChats()).ok());
    // The connection breaks without an answer, yet lockChats() reports success and the local
    // binding goes all the same: locking this side must not depend on the server.
    fake.enqueue("POST", "/mobile/chat/lock", Response::drop());
    ASSERT_TRUE(run(s.lockChats()).ok());
    EXPECT_FALSE(s.chatBinding().has_value());
    EXPECT_FALSE(Peer::refreshLoopRunning(s));

    // After the session ended the request fails on the account path; nothing else happens.
    ASSERT_TRUE(run(s.logout()).ok());
    // Cleared so that the count below covers just the lock attempted after the logout.
    fake.clearRequests();
    ASSERT_TRUE(run(s.lockChats()).ok());
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(LiveSessionChatBindingTest, LockPolicyIsReadAndChangedPerAccount) {
    LiveSession& s = ready();
    // The setting starts as off, so the later change to on can be seen in the server's state and
    // in the value read back.
    chat.setLockEnabled(anna.id, false);
    auto initial = run(s.chatLockEnabled());
    ASSERT_TRUE(initial.ok()) << failureText(initial).toStdString();
    EXPECT_FALSE(*initial.value);

    ASSERT_TRUE(run(s.unlockChats()).ok());
    const std::optional<QString> binding = s.chatBinding();
    auto changed = run(s.setChatLock(true));
    ASSERT_TRUE(changed.ok()) << failureText(changed).toStdString();
    // The change is made as an account action with the new value in its data. The unlock was
    // performed earlier, so last() picks out the change.
    EXPECT_EQ(accounts.performedActions().last().data, QJsonObject({{QStringLiteral("enabled"), true}}));
    EXPECT_TRUE(chat.lockEnabled(anna.id));
    EXPECT_EQ(*run(s.chatLockEnabled()).value, true);
    // Changing the setting neither renews nor drops the binding.
    EXPECT_EQ(s.chatBinding(), binding);
    EXPECT_FALSE(fake.requestsTo("GET", "/mobile/chat/lock")[0].hasHeader("X-Velarin-Chat-Binding"));
}

TEST_F(LiveSessionChatBindingTest, LockPolicyAnswerWithoutTheFieldFailsToDecode) {
    LiveSession& s = ready();
    // A missing field must not be read as "lock off"; the caller has to be able to tell an unknown
    // setting from a disabled one.
    fake.enqueue("GET", "/mobile/chat/lock", Response::json(200, R"({"locked":true})"));
    EXPECT_TRUE(run(s.chatLockEnabled()).errorAs<DecodingError>());
    // The field is there this time but holds a string, which is not taken for a boolean.
    fake.enqueue("GET", "/mobile/chat/lock", Response::json(200, R"({"lock_enabled":"yes"})"));
    EXPECT_TRUE(run(s.chatLockEnabled()).errorAs<DecodingError>());
    // An HTTP failure is reported as such, with its own text, before the body is considered as a
    // lock setting.
    fake.enqueue("GET", "/mobile/chat/lock", Response::json(500, {}));
    EXPECT_EQ(failureText(run(s.chatLockEnabled())), QStringLiteral("Сервер временно недоступен."));
}

} // namespace
