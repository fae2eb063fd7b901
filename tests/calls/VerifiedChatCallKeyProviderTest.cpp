/*
 * Checks that the key provider for calls is a thin layer over the chat store: results, stored
 * state and failures must be the store's own. One test takes a call key from one user to another
 * through two providers. A parameterised suite provokes failures through a provider that is kept
 * and through one made on the spot and compares the two. The last tests cancel a preparation
 * halfway and use a provider whose store has gone. Exceptions are turned into comparable values by
 * failureOf(), so that type, text, status and code are checked together.
 */
#include "calls/VerifiedChatCallKeyProvider.h"

#include "ChatStoreFixture.h"

#include <stop_token>
#include <typeindex>

namespace {

const QByteArray kDevicesPath = "/mobile/chat/devices";
const QUuid kCallID = QUuid::fromString(QStringLiteral("2d4c6e8a-0b1d-4f3a-9c5e-7a9b1c3d5e7f"));

// What a failure is: its type, its text and, for HTTP failures, status and code.
struct Failed {
    // The default, void, stands for no failure: failureOf() returns a plain Failed{} for a null
    // pointer, and tests compare with that.
    std::type_index type = typeid(void);
    QString text;
    int status = 0;
    std::optional<QString> code;
    friend bool operator==(const Failed&, const Failed&) = default;
};

std::ostream& operator<<(std::ostream& out, const Failed& f) {
    return out << f.type.name() << ": " << f.text.toStdString() << " (" << f.status << ")";
}

// Rethrows the stored exception, since that is the only way to look inside an exception_ptr.
// Handlers are tried in order, so the HTTP one comes first and keeps the status and code.
// Exceptions of foreign types all give the same value and cannot be told apart by comparing.
Failed failureOf(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const LiveHTTPError& e) {
        return Failed{typeid(e), e.description(), e.status(), e.code()};
    } catch (const VelarinError& e) {
        return Failed{typeid(e), e.description()};
    } catch (...) {
        return Failed{typeid(std::exception), QStringLiteral("<foreign>")};
    }
}

// Brings methods that throw directly into the same form as the error of an asynchronous outcome,
// so that failureOf() serves both. Returns null when nothing was thrown.
template <class F>
std::exception_ptr thrownFrom(F&& f) {
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

class VerifiedChatCallKeyProviderTest : public ChatStoreFixture {
protected:
    // The client must have been through ready() first, because the local device is dereferenced
    // without a check.
    static QUuid deviceOf(const ChatStoreClient& c) { return c.store->localDevice()->deviceID(); }
    static QUuid idOf(const Account& account) { return QUuid::fromString(account.id); }
};

// Follows a key all the way: the caller seals it for the peer's device, the callee opens the
// envelope, and both must end up with the same key.
TEST_F(VerifiedChatCallKeyProviderTest, ForwardsEveryRequirementToTheStore) {
    ChatStoreClient& a = client(alice);
    ready(a);
    ChatStoreClient& b = client(bob);
    ready(b);
    VerifiedChatCallKeyProvider caller(*a.store);
    VerifiedChatCallKeyProvider callee(*b.store);
    EXPECT_EQ(&caller.store(), a.store.get());

    EXPECT_EQ(caller.localIdentity(), (CallLocalIdentity{a.accountID, deviceOf(a)}));
    EXPECT_EQ(caller.eventCursor(), std::nullopt);
    caller.persistEventCursor(QStringLiteral("17"));
    // A second provider over the same store sees the cursor, so it is kept in the store and not in
    // the provider that wrote it.
    EXPECT_EQ(VerifiedChatCallKeyProvider(*a.store).eventCursor(), QStringLiteral("17"));
    EXPECT_EQ(caller.eventCursor(), QStringLiteral("17"));

    const auto prepared = run(caller.prepareOutgoingKey(kCallID, idOf(bob), CallState::Media::Video));
    ASSERT_TRUE(prepared.ok()) << errorOf(prepared).toStdString();
    // One envelope is made for each recipient device, and this peer has a single one.
    ASSERT_EQ(prepared.value->offer.envelopes.size(), 1);
    const CallMediaKeyEnvelope& sealed = prepared.value->offer.envelopes.first();
    // The envelope is rebuilt from the parts a callee would receive, and the callee names the
    // caller as its peer. Sender device, recipient device and media all match the preparation.
    const auto opened =
        run(callee.openIncomingKey(kCallID, idOf(alice), CallState::Media::Video,
                                   IncomingCallKeyEnvelope{prepared.value->offer.senderDeviceID,
                                                           sealed.recipientDeviceID, sealed.ciphertext}));
    ASSERT_TRUE(opened.ok()) << errorOf(opened).toStdString();
    EXPECT_EQ(*opened.value, prepared.value->keysByRecipientDeviceID.value(deviceOf(b)));

    EXPECT_TRUE(run(caller.validateActivePeerDevice(deviceOf(b), idOf(bob))).ok());
    // The same device that was accepted as Bob's is refused when it is claimed for Alice, so the
    // check ties a device to its user.
    EXPECT_EQ(failureOf(run(callee.validateActivePeerDevice(deviceOf(b), idOf(alice))).error),
              failureOf(std::make_exception_ptr(ChatE2EE::Failure::invalidDeviceChain())));
}

// Each situation is run once through a provider kept across calls and once through a fresh one over
// the same store; the caller must see the very same failure (the provider keeps nothing of its own).
enum class Situation {
    IdentitySignedOut,
    IdentityWithoutChatDevice,
    CursorLowerThanStored,
    CursorNotCanonical,
    OpenAddressedElsewhere,
    RegistryServerFailure,
};

struct PassThroughCase {
    const char* name;
    Situation situation;
};

// Runs one situation either through a given provider or through a new one for each call.
class ProviderPassThroughTest : public VerifiedChatCallKeyProviderTest,
                                public ::testing::WithParamInterface<PassThroughCase> {
protected:
    // A null provider means that a fresh one is built over the store just for this call. Returns
    // the failure, or null if there was none.
    std::exception_ptr act(ChatStoreClient& c, VerifiedChatCallKeyProvider* provider) {
        ChatStore& store = *c.store;
        switch (GetParam().situation) {
        case Situation::IdentitySignedOut:
        case Situation::IdentityWithoutChatDevice:
            return thrownFrom([&] {
                // The casts discard the result and give both branches of the conditional the type
                // void.
                provider ? (void)provider->localIdentity()
                         : (void)VerifiedChatCallKeyProvider(store).localIdentity();
            });
        case Situation::CursorLowerThanStored:
            return thrownFrom([&] {
                // The test has stored 42 beforehand, so 41 would move the cursor backwards.
                provider ? provider->persistEventCursor(QStringLiteral("41"))
                         : VerifiedChatCallKeyProvider(store).persistEventCursor(QStringLiteral("41"));
            });
        case Situation::CursorNotCanonical:
            return thrownFrom([&] {
                // The leading zero is what is wrong here: "042" is not the canonical spelling of
                // 42.
                provider ? provider->persistEventCursor(QStringLiteral("042"))
                         : VerifiedChatCallKeyProvider(store).persistEventCursor(QStringLiteral("042"));
            });
        case Situation::OpenAddressedElsewhere: {
            // A random recipient id cannot be this client's device. The ids differ between the two
            // runs of a row, so the failures can be equal only if their text does not mention
            // them.
            const IncomingCallKeyEnvelope envelope{QUuid::createUuid(), QUuid::createUuid(), "{}"};
            return provider
                       ? run(provider->openIncomingKey(kCallID, idOf(bob), CallState::Media::Audio, envelope))
                             .error
                       : run(VerifiedChatCallKeyProvider(store).openIncomingKey(
                                 kCallID, idOf(bob), CallState::Media::Audio, envelope))
                             .error;
        }
        case Situation::RegistryServerFailure:
            // Set up inside act(), so that each of the two runs meets a failure of its own.
            chat.failRequest("GET", kDevicesPath, 1,
                             devservice::DevelopmentChatService::error(503, QStringLiteral("maintenance"),
                                                                       QStringLiteral("Техработы")));
            return provider
                       ? run(provider->prepareOutgoingKey(kCallID, idOf(bob), CallState::Media::Audio)).error
                       : run(VerifiedChatCallKeyProvider(store).prepareOutgoingKey(kCallID, idOf(bob),
                                                                                   CallState::Media::Audio))
                             .error;
        }
        return nullptr;
    }
};

// Prepares only the state its row needs, provokes the failure twice and expects equal results.
TEST_P(ProviderPassThroughTest, CallerSeesTheStoresOwnFailure) {
    ChatStoreClient& b = client(bob);
    ready(b);
    ChatStoreClient& a = client(alice);
    // Leaving this step out is what makes the client one without a chat device.
    if (GetParam().situation != Situation::IdentityWithoutChatDevice) {
        ready(a);
    }
    // Logging out after ready() leaves a client that had a device but no longer has a signed-in
    // user, which keeps this row apart from the one before.
    if (GetParam().situation == Situation::IdentitySignedOut) {
        run(a.session->logout());
    }
    if (GetParam().situation == Situation::CursorLowerThanStored) {
        VerifiedChatCallKeyProvider(*a.store).persistEventCursor(QStringLiteral("42"));
    }
    VerifiedChatCallKeyProvider provider(*a.store);

    const Failed direct = failureOf(act(a, nullptr));
    const Failed forwarded = failureOf(act(a, &provider));
    // Without this check two runs that both succeed would compare equal and the row would prove
    // nothing.
    EXPECT_NE(direct, Failed{});
    EXPECT_EQ(forwarded, direct);
    // A refused cursor must change nothing, neither in the store nor in the state saved in the
    // keychain, where it is held as a number.
    if (GetParam().situation == Situation::CursorLowerThanStored) {
        EXPECT_EQ(VerifiedChatCallKeyProvider(*a.store).eventCursor(), QStringLiteral("42"));
        EXPECT_EQ(a.chatKeychain().readState(a.accountID)->callEventCursor, 42u);
    }
    // Status and code must reach the caller intact, not only the text.
    if (GetParam().situation == Situation::RegistryServerFailure) {
        EXPECT_EQ(forwarded.status, 503);
        EXPECT_EQ(forwarded.code, QStringLiteral("maintenance"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProviderPassThroughTest,
    ::testing::Values(PassThroughCase{"IdentitySignedOut", Situation::IdentitySignedOut},
                      PassThroughCase{"IdentityWithoutChatDevice", Situation::IdentityWithoutChatDevice},
                      PassThroughCase{"CursorLowerThanStored", Situation::CursorLowerThanStored},
                      PassThroughCase{"CursorNotCanonical", Situation::CursorNotCanonical},
                      PassThroughCase{"OpenAddressedElsewhere", Situation::OpenAddressedElsewhere},
                      PassThroughCase{"RegistryServerFailure", Situation::RegistryServerFailure}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop requested while the device list is being fetched must end the preparation as cancelled,
// with no key and no trace of the peer in the stored state.
TEST_F(VerifiedChatCallKeyProviderTest, CancellingTheCallerEndsPreparingWithoutAKey) {
    ChatStoreClient& b = client(bob);
    ready(b);
    ChatStoreClient& a = client(alice);
    ready(a);
    VerifiedChatCallKeyProvider provider(*a.store);
    // Drops the requests made by ready(), so that the count at the end covers this preparation
    // alone.
    fake.clearRequests();

    auto held = fake.hold("GET", kDevicesPath);
    std::stop_source stopping;
    const auto preparing = testing_support::start(
        provider.prepareOutgoingKey(kCallID, idOf(bob), CallState::Media::Audio, stopping.get_token()));
    // The order matters: the request must have arrived before the stop, and the stop must come
    // before the answer is released.
    ASSERT_TRUE(held.waitForArrival());
    stopping.request_stop();
    // The held request gets the service's regular answer, so the cancel is due to the stop and not
    // to a failed fetch.
    held.release(chat.answer(held.request()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return preparing->finished; }));

    EXPECT_NE(preparing->errorAs<CancellationError>(), nullptr) << errorOf(*preparing).toStdString();
    EXPECT_FALSE(preparing->value.has_value());
    // The cancelled preparation must not ask again.
    EXPECT_EQ(fake.requestsTo("GET", kDevicesPath).size(), 1);
    // Bob's devices must not be pinned by work that was given up, neither in memory nor in the
    // keychain.
    EXPECT_FALSE(a.store->persisted().pins.contains(bob.id));
    EXPECT_FALSE(a.chatKeychain().readState(a.accountID)->pins.contains(bob.id));
}

TEST_F(VerifiedChatCallKeyProviderTest, GoneStoreEndsEveryRequirementAsCancelled) {
    ChatStoreClient& a = client(alice);
    ready(a);
    VerifiedChatCallKeyProvider provider(*a.store);
    // Restarting replaces the client's store while the provider still refers to the earlier one.
    restart(a);

    // Only the type is compared; the text of the cancellation does not matter here.
    const auto cancelled = [](const std::exception_ptr& error) {
        return failureOf(error).type == std::type_index(typeid(CancellationError));
    };
    EXPECT_TRUE(cancelled(thrownFrom([&] { (void)provider.localIdentity(); })));
    EXPECT_TRUE(cancelled(thrownFrom([&] { (void)provider.eventCursor(); })));
    EXPECT_TRUE(cancelled(thrownFrom([&] { provider.persistEventCursor(QStringLiteral("1")); })));
    EXPECT_TRUE(
        cancelled(run(provider.prepareOutgoingKey(kCallID, idOf(bob), CallState::Media::Audio)).error));
    // The envelope is empty and would be no use to a living store either, yet the outcome must be
    // a cancel and not a complaint about the envelope.
    EXPECT_TRUE(cancelled(
        run(provider.openIncomingKey(kCallID, idOf(bob), CallState::Media::Audio, IncomingCallKeyEnvelope{}))
            .error));
    EXPECT_TRUE(cancelled(run(provider.validateActivePeerDevice(QUuid::createUuid(), idOf(bob))).error));
}
