/*
 * Checks which parts a session factory builds into the sessions and call media it makes. The
 * fixture owns the doubles and lends them to each factory, so factories made one after another in
 * a test still share a keychain, defaults and clock. Tests then either run a coroutine and compare
 * what the keychain recorded, or cast a part to the concrete type they expect.
 */
#include "shell/SessionFactory.h"

#include "calls/UnavailableCallMediaSession.h"
#include "calls/media/LiveKitCallMediaSession.h"

#include "live/BrowserWebAuthorizer.h"
#include "live/LiveSession.h"
#include "live/SecureDeviceKey.h"
#include "platform/BrowserCallbackRouter.h"
#include "platform/BrowserLauncher.h"
#include "platform/UserPresence.h"
#include "support/Coro.h"
#include "support/InMemoryKeychain.h"
#include "support/InMemoryUserDefaults.h"
#include "support/VirtualClock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testing_support::InMemoryKeychain;

// Reports each launch as failed, so no test here can open a real browser.
class RefusingLauncher final : public BrowserLauncher {
public:
    [[nodiscard]] bool open(const QUrl&, bool) override { return false; }
};

// One microphone and nothing else; no room is ever made here.
class OneMicrophone final : public RoomMediaDevices {
public:
    [[nodiscard]] QList<CallMediaDevice> audioInputs() const override {
        return {{QStringLiteral("mic"), QStringLiteral("Microphone")}};
    }
    [[nodiscard]] QList<CallMediaDevice> audioOutputs() const override { return {}; }
    [[nodiscard]] std::optional<QString> currentAudioInput() const override { return std::nullopt; }
    [[nodiscard]] std::optional<QString> currentAudioOutput() const override { return std::nullopt; }
    void setCurrentAudioInput(const QString&) override {}
    void setCurrentAudioOutput(const QString&) override {}
    [[nodiscard]] QList<CallMediaDevice> cameras() const override { return {}; }
};

// Enough to make a factory choose room-based calls and list devices; `makeRoom` gives null, so a
// test must not go on to join.
class NoRooms final : public RoomClientFactory {
public:
    [[nodiscard]] RoomMediaDevices& devices() override { return m_devices; }
    [[nodiscard]] std::shared_ptr<RoomClient> makeRoom(const RoomOptions&) override { return nullptr; }

private:
    OneMicrophone m_devices;
};

class SessionFactoryTest : public ::testing::Test {
protected:
    // Makes a new factory per call and leaves `roomClients` unset; what carries over between calls
    // is the state in the doubles below.
    SessionFactory factory() {
        return SessionFactory(
            {&m_clock, &m_defaults, m_keychain, &m_presence, &m_launcher, &m_router, m_keys.path()});
    }

    // Sessions are locals of a test body, so they are gone before these members, which they may
    // point to, are destroyed.
    VirtualClock m_clock;
    InMemoryUserDefaults m_defaults;
    std::shared_ptr<InMemoryKeychain> m_keychain = std::make_shared<InMemoryKeychain>();
    UnavailableUserPresence m_presence;
    RefusingLauncher m_launcher;
    BrowserCallbackRouter m_router;
    QTemporaryDir m_keys;
};

TEST_F(SessionFactoryTest, SessionsKeepTheirTokensUnderTheirOwnStorageNames) {
    // A fixed id lets the expected item name be spelled out in full below.
    const QUuid profile(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    const auto legacy = factory().makeSession(std::nullopt);
    const auto tab = factory().makeSession(profile);

    EXPECT_EQ(legacy->profileID(), std::nullopt);
    EXPECT_EQ(tab->profileID(), profile);

    // Signing out removes each session's own token item and no other.
    EXPECT_TRUE(testing_support::run(tab->logout()).ok());
    EXPECT_TRUE(testing_support::run(legacy->logout()).ok());
    // Comparing the whole list also fails on an extra call or another order: the tab signed out
    // first, so its `profile.` item precedes the `current` one of the session without a profile.
    EXPECT_EQ(m_keychain->calls,
              QStringList({QStringLiteral("remove velarinwire.macos.mobile-session.v2 "
                                          "profile.1b4e28ba-2fa1-11d2-883f-0016d3cca427"),
                           QStringLiteral("remove velarinwire.macos.mobile-session.v2 current")}));
}

TEST_F(SessionFactoryTest, DesktopSessionsSignOnlyThroughTheBrowser) {
    const auto session = factory().makeSession(QUuid::createUuid());

    // Casting pointers turns a wrong type into null and a failed expectation; casting references
    // would throw instead.
    EXPECT_NE(dynamic_cast<SecureDeviceKey*>(&session->deviceKey()), nullptr);
    EXPECT_NE(dynamic_cast<BrowserWebAuthorizer*>(&session->enrollment()), nullptr);
    EXPECT_FALSE(session->deviceKey().biometryAvailable());
    EXPECT_FALSE(session->deviceKey().exists());
    EXPECT_FALSE(session->hasDeviceKey());
}

TEST_F(SessionFactoryTest, TabsJoinCallsOverTheRoomClientOnceThereIsOne) {
    const auto standIn = factory().makeCallMediaSession({});
    EXPECT_NE(dynamic_cast<const UnavailableCallMediaSession*>(standIn.get()), nullptr);

    // A copy of the services, so the room client reaches only the factory built from it.
    SessionFactory::Services services = factory().services();
    services.roomClients = std::make_shared<NoRooms>();
    const auto media = SessionFactory(services).makeCallMediaSession({});
    // Stops the test here on a wrong type, because the next line dereferences `media`.
    ASSERT_NE(dynamic_cast<const LiveKitCallMediaSession*>(media.get()), nullptr);
    EXPECT_EQ(media->devices().microphones,
              QList<CallMediaDevice>({{QStringLiteral("mic"), QStringLiteral("Microphone")}}));
}

} // namespace
