/*
 * Runs the gate's hooks against a real session and checks both ends: the gate's own state and what
 * the development chat service recorded. A test takes a bound session, builds a gate over it with
 * gateOver(), then unlocks, locks or switches the setting. run() drives an operation to its end,
 * but lock() returns before its remote call has finished, so the tests poll with waitUntil before
 * they read the service's state.
 */
#include "chat/pairing/ChatPrivacyGate.h"

#include "live/AccountSessionFixture.h"

#include "support/DevelopmentChatBindingService.h"

#include <gtest/gtest.h>

using testing_support::run;
using testing_support::waitUntil;

namespace {

// The gate over a real session, as the account tab builds it, against the service's chat lock.
class ChatPrivacyGateSessionTest : public AccountSessionFixture {
protected:
    ChatPrivacyGateSessionTest() { chat.attach(accounts); }

    // The hooks capture the session by reference, so it must outlive the gate and any hook call
    // still running. The authenticate hook drops the reason text, since unlockChats() takes only
    // the stop token. Namespace "p" gives the key chatLockEnabled.profile.p, which the switch test
    // reads back.
    ChatPrivacyGate& gateOver(LiveSession& s) {
        gate = std::make_unique<ChatPrivacyGate>(
            defaults, QStringLiteral("p"),
            [&s](QString, std::stop_token stop) { return s.unlockChats(stop); },
            [&s](bool enabled, std::stop_token stop) { return s.setChatLock(enabled, stop); },
            [&s](std::stop_token stop) { return s.chatLockEnabled(stop); },
            [&s](std::stop_token stop) { return s.lockChats(stop); });
        return *gate;
    }

    [[nodiscard]] QString token() const { return store->token().value_or(QString()); }
    [[nodiscard]] qsizetype signedActions() const { return accounts.performedActions().size(); }

    // The gate goes before the session it reaches.
    void TearDown() override {
        gate.reset();
        AccountSessionFixture::TearDown();
    }

    testing_support::DevelopmentChatBindingService chat{fake};
    std::unique_ptr<ChatPrivacyGate> gate;
};

TEST_F(ChatPrivacyGateSessionTest, UnlockBindsAndLockSendsTheRemoteLock) {
    LiveSession& s = bound();
    ChatPrivacyGate& g = gateOver(s);

    ASSERT_TRUE(run(g.unlock()).ok());
    EXPECT_EQ(g.error(), std::nullopt);
    EXPECT_TRUE(g.isUnlocked());
    EXPECT_TRUE(g.lockEnabled()) << "read from the service";
    EXPECT_EQ(fake.requestsTo("GET", "/mobile/chat/lock").size(), 1);
    EXPECT_EQ(chat.binds(), 1);
    EXPECT_EQ(chat.binding(token()), s.chatBinding()->toUtf8());
    ASSERT_EQ(signedActions(), 1);
    EXPECT_EQ(accounts.performedActions()[0].kind, QStringLiteral("unlock_chats"));

    g.lock();
    // Two waits, because the service counting the lock and the session dropping its binding are
    // separate events and the second may come later.
    ASSERT_TRUE(waitUntil([&] { return chat.remoteLocks() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !s.chatBinding().has_value(); }));
    EXPECT_FALSE(chat.binding(token()).has_value());
    EXPECT_FALSE(chat.isUnlocked(anna.id));
    EXPECT_FALSE(g.isUnlocked());

    // The next unlock signs and binds anew, after the remote lock.
    ASSERT_TRUE(run(g.unlock()).ok());
    EXPECT_TRUE(g.isUnlocked());
    EXPECT_EQ(chat.binds(), 2);
    EXPECT_EQ(signedActions(), 2);
}

TEST_F(ChatPrivacyGateSessionTest, LockSwitchNeedsOpenChatsAndTheSwitchedOffLockOpensWithoutSigning) {
    LiveSession& s = bound();
    ChatPrivacyGate& g = gateOver(s);

    // A closed gate may try the switch; the service refuses it without a binding.
    ASSERT_TRUE(run(g.setLockEnabled(false)).ok());
    // run() reported success although the service refused: the gate turns the failure into its
    // error text and leaves the setting on.
    EXPECT_EQ(chat.refusedLockChanges(), 1);
    ASSERT_TRUE(g.error().has_value());
    EXPECT_TRUE(g.error()->startsWith(QStringLiteral("Настройка не изменена: "))) << g.error()->toStdString();
    EXPECT_TRUE(g.lockEnabled());
    EXPECT_TRUE(chat.lockEnabled(anna.id));
    EXPECT_FALSE(g.isUnlocked());

    ASSERT_TRUE(run(g.unlock()).ok());
    ASSERT_TRUE(run(g.setLockEnabled(false)).ok());
    EXPECT_EQ(g.error(), std::nullopt);
    EXPECT_FALSE(g.lockEnabled());
    EXPECT_FALSE(chat.lockEnabled(anna.id));
    EXPECT_EQ(defaults.optionalBool(QStringLiteral("chatLockEnabled.profile.p")), false);
    EXPECT_TRUE(g.isUnlocked());

    g.lock();
    ASSERT_TRUE(waitUntil([&] { return chat.remoteLocks() == 1; }));
    // Taken after the remote lock and just before the unlock, so a difference below could only
    // come from that unlock.
    const qsizetype actions = signedActions();
    ASSERT_TRUE(run(g.unlock()).ok());
    EXPECT_TRUE(g.isUnlocked());
    EXPECT_EQ(signedActions(), actions) << "the lock is off: no authentication";
    // The one bind is from the first unlock. An unlock that authenticated again would make it 2,
    // as in the test above.
    EXPECT_EQ(chat.binds(), 1) << "and no new binding";

    // Switching it on again needs no binding.
    ASSERT_TRUE(run(g.setLockEnabled(true)).ok());
    EXPECT_EQ(g.error(), std::nullopt);
    EXPECT_TRUE(chat.lockEnabled(anna.id));
}

} // namespace
