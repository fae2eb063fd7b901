/*
 * Checks the bridge through which the call layer borrows a chat store's device identity and trust
 * records to seal and open call media keys. The helpers follow a key's path: prepare() seals it
 * for the other account's devices, envelopeFor() picks out the envelope for one device as the
 * service would deliver it, and open() hands that to the receiving side. The state behind it is
 * the store's loaded identity and its persisted trust data, which also carries the call event
 * cursor. A restart or a purge takes the identity out of memory, so the tests look at both the
 * store and the keychain.
 */
#include "ChatStoreFixture.h"

#include "calls/VerifiedChatCallKeyProvider.h"
#include "calls/core/CallSecurity.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace {

using ChatE2EE::Failure;

// The error texts are matched word for word, so a change of wording in the application has to be
// repeated here.
const QString kSignInFirst = QStringLiteral("Войдите в аккаунт перед звонком.");
const QString kNoChatDevice = QStringLiteral("Сначала откройте защищённые чаты и привяжите E2EE-устройство.");
const QString kInvalidCursor = QStringLiteral("Некорректное поле E2EE: call event cursor.");
// Both the own registry and the peer's are fetched from this path.
const QByteArray kDevicesPath = "/mobile/chat/devices";
// The default on the sealing and on the opening side, so both ends speak of the same call unless a
// test passes another ID.
const QUuid kCallID = QUuid::fromString(QStringLiteral("6f1c2a4e-93b7-4d0a-8c55-2e7f1b9d3a60"));

// Gives nullopt both for success and for an error of another type, so comparing the result with a
// kind fails in either case. The word template is needed because the type of outcome depends on T.
template <class T>
std::optional<CallSecurityFailure::Kind> securityKind(const testing_support::Outcome<T>& outcome) {
    const auto* failure = outcome.template errorAs<CallSecurityFailure>();
    return failure ? std::optional(failure->kind()) : std::nullopt;
}

// The counterpart for failures of the E2EE protocol, such as a device that is not in the
// registry's valid chain.
template <class T>
std::optional<Failure::Case> protocolCase(const testing_support::Outcome<T>& outcome) {
    const auto* failure = outcome.template errorAs<Failure>();
    return failure ? std::optional(failure->failureCase()) : std::nullopt;
}

} // namespace

class ChatStoreCallsTest : public ChatStoreFixture {
protected:
    // The call layer's bridge over `c`'s store, one per store for the test's length.
    VerifiedChatCallKeyProvider& keys(ChatStoreClient& c) {
        Bridge& bridge = m_bridges[c.store.get()];
        // The map is keyed by the store's address, and after a restart a new store may get the
        // address of the old one. The QPointer turns null when its store is destroyed, so a stale
        // entry is noticed here and gets a new provider instead of one that refers to a dead
        // store.
        if (!bridge.store || !bridge.provider) {
            bridge.store = c.store.get();
            bridge.provider = std::make_unique<VerifiedChatCallKeyProvider>(*c.store);
        }
        return *bridge.provider;
    }

    // The store must have its identity loaded, as the optional is dereferenced unchecked. After
    // restart() that is no longer so, which is why tests read the ID beforehand.
    static QUuid deviceOf(const ChatStoreClient& c) { return c.store->localDevice()->deviceID(); }

    testing_support::Outcome<PreparedCallMediaKey> prepare(ChatStoreClient& from, const Account& to,
                                                           QUuid callID = kCallID) {
        return run(keys(from).prepareOutgoingKey(callID, QUuid::fromString(to.id), CallState::Media::Audio));
    }

    testing_support::Outcome<QByteArray> open(ChatStoreClient& at, const Account& from,
                                              IncomingCallKeyEnvelope envelope, QUuid callID = kCallID) {
        // prepare() asks for audio and this for video, and the tests still expect such keys to
        // open, so the media type must not decide whether an envelope is accepted.
        return run(keys(at).openIncomingKey(callID, QUuid::fromString(from.id), CallState::Media::Video,
                                            std::move(envelope)));
    }

    // The envelope of `prepared` sealed for `recipient`, as the service would hand it over.
    static IncomingCallKeyEnvelope envelopeFor(const PreparedCallMediaKey& prepared, const QUuid& recipient) {
        for (const CallMediaKeyEnvelope& sealed : prepared.offer.envelopes) {
            if (sealed.recipientDeviceID == recipient) {
                return IncomingCallKeyEnvelope{prepared.offer.senderDeviceID, recipient, sealed.ciphertext};
            }
        }
        // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with an
        // empty envelope and may report further failures that follow from this one.
        ADD_FAILURE() << "no envelope for " << recipient.toString().toStdString();
        return {};
    }

    struct Bridge {
        QPointer<ChatStore> store;
        std::unique_ptr<VerifiedChatCallKeyProvider> provider;
    };
    // Members of a derived class are destroyed before those of its base, so at the end of a test
    // the providers go before what the base fixture holds.
    std::map<const ChatStore*, Bridge> m_bridges;

    // Whether `c`'s keychain holds a pin of `account`'s root.
    static bool pinsRootOf(const ChatStoreClient& c, const Account& account) {
        // Reads the keychain and not the store's memory, so the answer is still meaningful after a
        // purge.
        const std::optional<PersistedState> trust = c.chatKeychain().readState(c.accountID);
        return trust && trust->pins.contains(account.id);
    }
};

// --- the call identity ----------------------------------------------------------------------------

TEST_F(ChatStoreCallsTest, SignedOutFailsEveryOperationBeforeTheKeychain) {
    ChatStoreClient& a = client(alice);
    ready(a);
    run(a.session->logout());
    ASSERT_FALSE(a.session->snapshot().has_value());
    // Cleared after the logout, so that whatever setup and logout did in the keychain is not
    // counted against the operations below.
    a.keychain->calls.clear();
    fake.clearRequests();

    EXPECT_EQ(thrownBy([&] { (void)keys(a).localIdentity(); }), kSignInFirst);
    EXPECT_EQ(thrownBy([&] { (void)keys(a).eventCursor(); }), kSignInFirst);
    EXPECT_EQ(thrownBy([&] { keys(a).persistEventCursor(QStringLiteral("1")); }), kSignInFirst);
    EXPECT_EQ(errorOf(prepare(a, bob)), kSignInFirst);
    // The ciphertext is no real envelope, so getting the sign-in text shows that this check comes
    // before the envelope is decoded.
    EXPECT_EQ(errorOf(open(a, bob, IncomingCallKeyEnvelope{QUuid::createUuid(), deviceOf(a), "{}"})),
              kSignInFirst);
    EXPECT_EQ(errorOf(run(keys(a).validateActivePeerDevice(QUuid::createUuid(), QUuid::fromString(bob.id)))),
              kSignInFirst);

    EXPECT_TRUE(a.keychain->calls.isEmpty()) << a.keychain->calls.join(u'\n').toStdString();
    EXPECT_TRUE(fake.requestsTo(kDevicesPath).isEmpty());
}

TEST_F(ChatStoreCallsTest, ChatsNeverOpenedLoadTheIdentityFromTheKeychainAndTheCallProceeds) {
    // Bob is set up first so that his registry exists when Alice prepares the call at the end.
    ChatStoreClient& b = client(bob);
    ready(b);
    ChatStoreClient& a = client(alice);
    ready(a);
    // Taken before the restart, since the new store has no device loaded.
    const QUuid device = deviceOf(a);
    restart(a);
    ASSERT_FALSE(a.store->localDevice().has_value());
    fake.clearRequests();

    EXPECT_EQ(keys(a).localIdentity(), (CallLocalIdentity{a.accountID, device}));
    // The identity is found in the keychain alone, without asking the service.
    EXPECT_EQ(fake.requestCount(), 0);
    EXPECT_EQ(a.store->loadedAccountID(), a.accountID);
    ASSERT_TRUE(a.store->localDevice().has_value());
    // The trust data is loaded together with the device, including the pin of the account's own
    // root.
    EXPECT_TRUE(a.store->persisted().pins.contains(alice.id));

    // Preparing straight away shows that what was loaded is enough for a real call, without the
    // chats being opened.
    const auto prepared = prepare(a, bob);
    ASSERT_TRUE(prepared.ok()) << errorOf(prepared).toStdString();
    EXPECT_EQ(prepared.value->offer.senderDeviceID, device);
}

TEST_F(ChatStoreCallsTest, WithoutATrustedDeviceThereIsNoCallIdentity) {
    // This client is not made ready, so it has no device of its own.
    ChatStoreClient& fresh = client(alice);
    EXPECT_EQ(thrownBy([&] { (void)keys(fresh).localIdentity(); }), kNoChatDevice);

    // A computer waiting to be paired holds only its pending identity, which does not count.
    ChatStoreClient& pending = client(alice);
    pending.chatKeychain().savePendingDevice(ChatE2EE::LocalDevice::create(pending.accountID, 1),
                                             pending.accountID, std::nullopt, std::nullopt);
    fake.clearRequests();
    EXPECT_EQ(thrownBy([&] { (void)keys(pending).localIdentity(); }), kNoChatDevice);
    // Bob was not set up either; the local check has to fail first, before a request for his
    // registry is made.
    EXPECT_EQ(errorOf(prepare(pending, bob)), kNoChatDevice);
    EXPECT_EQ(fake.requestCount(), 0);
    EXPECT_FALSE(pending.store->localDevice().has_value());
}

TEST_F(ChatStoreCallsTest, IdentityOfAnotherAccountIsReplacedByTheSignedInOnes) {
    ChatStoreClient& b = client(bob);
    ready(b);
    ChatStoreClient& a = client(alice);
    ready(a);
    const QUuid aliceDevice = deviceOf(a);
    // Peer hands out references to the store's own fields. All three are overwritten together, so
    // the store looks as if it had been loaded properly, only for Bob.
    Peer::localDevice(*a.store) = b.store->localDevice();
    Peer::loadedAccountID(*a.store) = b.accountID;
    Peer::persisted(*a.store) = b.store->persisted();

    EXPECT_EQ(keys(a).localIdentity(), (CallLocalIdentity{a.accountID, aliceDevice}));
    EXPECT_EQ(a.store->loadedAccountID(), a.accountID);
    EXPECT_TRUE(a.store->persisted().pins.contains(alice.id));
    // The trust data has to be replaced and not merged, or Bob's pin would remain in Alice's
    // state.
    EXPECT_FALSE(a.store->persisted().pins.contains(bob.id));
}

// --- the event cursor -----------------------------------------------------------------------------

struct CursorCase {
    const char* name;
    // Saved first through the same call as the input, so it must itself be a value that is
    // accepted.
    std::optional<QString> stored;
    QString input;
    // Decides three expectations at once: the error text, the cursor kept afterwards, and whether
    // the keychain was written.
    bool accepted;
};

class ChatStoreCallCursorTest : public ChatStoreCallsTest,
                                public ::testing::WithParamInterface<CursorCase> {};

TEST_P(ChatStoreCallCursorTest, KeepsOnlyCanonicalValuesThatNeverGoBack) {
    const CursorCase& row = GetParam();
    ChatStoreClient& a = client(alice);
    ready(a);
    if (row.stored) {
        keys(a).persistEventCursor(*row.stored);
    }
    // Leaves out the save of the starting value, so that the search for an update below sees only
    // what the tested input caused.
    a.keychain->calls.clear();

    const QString thrown = thrownBy([&] { keys(a).persistEventCursor(row.input); });

    // A refused input must leave the earlier value in place, or no value if there was none.
    const std::optional<QString> expected = row.accepted ? std::optional(row.input) : row.stored;
    EXPECT_EQ(thrown, row.accepted ? QStringLiteral("<none>") : kInvalidCursor);
    EXPECT_EQ(keys(a).eventCursor(), expected);
    const std::optional<PersistedState> kept = a.chatKeychain().readState(a.accountID);
    ASSERT_TRUE(kept.has_value());
    // The state keeps the cursor as a number while callers use text. That is why the text must be
    // canonical: an accepted 042 would come back as 42 and no longer equal what was handed in.
    EXPECT_EQ(kept->callEventCursor ? std::optional(QString::number(*kept->callEventCursor)) : std::nullopt,
              expected);
    // Looks for an update of the trust item among the recorded calls, since reads are recorded
    // there as well.
    const bool saved =
        std::any_of(a.keychain->calls.cbegin(), a.keychain->calls.cend(), [](const QString& call) {
            return call.startsWith(QStringLiteral("update ") + ChatKeychain::service(ChatKeychain::kTrust));
        });
    EXPECT_EQ(saved, row.accepted);
}

// LowerAfterHigher is the one row refused for its order; the other refused rows have nothing
// stored and so can fail only on their form. An equal value is accepted and written again. The
// largest accepted value is 2^64 - 1, and one more must be refused rather than wrap round to 0.
// The last row writes 42 in digits other than ASCII ones.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChatStoreCallCursorTest,
    ::testing::Values(
        CursorCase{"ZeroAsFirst", std::nullopt, QStringLiteral("0"), true},
        CursorCase{"HigherAfterLower", QStringLiteral("41"), QStringLiteral("42"), true},
        CursorCase{"EqualSavesAgain", QStringLiteral("42"), QStringLiteral("42"), true},
        CursorCase{"LargestValue", QStringLiteral("7"), QStringLiteral("18446744073709551615"), true},
        CursorCase{"LowerAfterHigher", QStringLiteral("42"), QStringLiteral("41"), false},
        CursorCase{"LeadingZero", std::nullopt, QStringLiteral("042"), false},
        CursorCase{"PlusSign", std::nullopt, QStringLiteral("+42"), false},
        CursorCase{"MinusSign", std::nullopt, QStringLiteral("-42"), false},
        CursorCase{"MinusZero", std::nullopt, QStringLiteral("-0"), false},
        CursorCase{"Empty", std::nullopt, QString(), false},
        CursorCase{"TwoToThe64", std::nullopt, QStringLiteral("18446744073709551616"), false},
        CursorCase{"FarBeyond64Bits", std::nullopt, QStringLiteral("99999999999999999999999"), false},
        CursorCase{"Spaces", std::nullopt, QStringLiteral(" 42"), false},
        CursorCase{"Hexadecimal", std::nullopt, QStringLiteral("0x2a"), false},
        CursorCase{"OtherDigits", std::nullopt, QStringLiteral("٤٢"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatStoreCallsTest, CursorSurvivesARestartAndAFailedSaveChangesNothing) {
    ChatStoreClient& a = client(alice);
    ready(a);
    EXPECT_EQ(keys(a).eventCursor(), std::nullopt);
    keys(a).persistEventCursor(QStringLiteral("7"));
    // The new store starts without the value in memory, so the 7 can come only from the keychain.
    restart(a);
    EXPECT_EQ(keys(a).eventCursor(), QStringLiteral("7"));

    // Makes keychain updates fail until it is reset, which stands for a save that cannot be
    // written.
    a.keychain->forcedUpdate = Keychain::Status::Failed;
    EXPECT_NE(thrownBy([&] { keys(a).persistEventCursor(QStringLiteral("9")); }), QStringLiteral("<none>"));
    a.keychain->forcedUpdate.reset();
    // The memory must agree with the keychain after the failure, so the 9 may not stay behind as
    // the current value.
    EXPECT_EQ(keys(a).eventCursor(), QStringLiteral("7"));
    // The unsaved value does not raise the floor: the keychain still says 7.
    EXPECT_EQ(thrownBy([&] { keys(a).persistEventCursor(QStringLiteral("8")); }), QStringLiteral("<none>"));
}

// --- sealing and opening --------------------------------------------------------------------------

TEST_F(ChatStoreCallsTest, ThreeDevicesGetThreeEnvelopesOfOneKeyThatEachOpens) {
    ChatStoreClient& b = client(bob);
    ready(b);
    ChatStoreClient& b2 = secondDevice(b);
    ChatStoreClient& b3 = secondDevice(b);
    ChatStoreClient& a = client(alice);
    ready(a);

    const auto prepared = prepare(a, bob);
    ASSERT_TRUE(prepared.ok()) << errorOf(prepared).toStdString();
    const PreparedCallMediaKey& key = *prepared.value;

    QList<QUuid> bobs{deviceOf(b), deviceOf(b2), deviceOf(b3)};
    // The offer's envelopes are expected in the order of the canonical UUID text, which need not
    // be the order of QUuid's own comparison.
    std::sort(bobs.begin(), bobs.end(), [](const QUuid& l, const QUuid& r) {
        return ChatE2EE::canonicalUUID(l) < ChatE2EE::canonicalUUID(r);
    });
    ASSERT_EQ(key.keysByRecipientDeviceID.size(), 3);
    // The call has one media key, repeated under each recipient, so the first entry serves as the
    // reference for the others.
    const QByteArray mediaKey = key.keysByRecipientDeviceID.value(bobs.first());
    EXPECT_EQ(mediaKey.size(), 32);
    QList<QUuid> recipients;
    for (const CallMediaKeyEnvelope& sealed : key.offer.envelopes) {
        recipients.append(sealed.recipientDeviceID);
        EXPECT_EQ(key.keysByRecipientDeviceID.value(sealed.recipientDeviceID), mediaKey);
        // The ciphertext is the envelope's canonical JSON form, addressed as the offer says.
        const CallKeyEnvelope decoded = CallKeyEnvelope::decode(sealed.ciphertext);
        EXPECT_EQ(decoded.encode(), sealed.ciphertext);
        EXPECT_EQ(decoded.recipientDeviceID(), sealed.recipientDeviceID);
        EXPECT_EQ(decoded.senderDeviceID(), deviceOf(a));
        EXPECT_EQ(decoded.callID(), kCallID);
    }
    // Comparing the whole list checks the order and also that no other device, such as the
    // sender's own, was given an envelope.
    EXPECT_EQ(recipients, bobs);
    EXPECT_EQ(key.offer.senderDeviceID, deviceOf(a));
    // Preparing a call records a checkpoint of each registry, and the versions in the offer must
    // be the ones just recorded.
    EXPECT_EQ(key.offer.senderRegistryVersion,
              a.store->persisted().checkpoints.value(alice.id).minimumVersion);
    EXPECT_EQ(key.offer.recipientRegistryVersion,
              a.store->persisted().checkpoints.value(bob.id).minimumVersion);
    EXPECT_EQ(key.offer.recipientRegistryVersion, chat.registryVersion(bob.id));

    // Each device opens its own envelope with its own keys, and all three must arrive at the same
    // media key.
    for (ChatStoreClient* device : {&b, &b2, &b3}) {
        const auto opened = open(*device, alice, envelopeFor(key, deviceOf(*device)));
        ASSERT_TRUE(opened.ok()) << errorOf(opened).toStdString();
        EXPECT_EQ(*opened.value, mediaKey);
    }
    // Nothing is recorded: the same envelope opens again.
    const auto again = open(b, alice, envelopeFor(key, deviceOf(b)));
    EXPECT_EQ(again.value, mediaKey);
    EXPECT_TRUE(b.store->persisted().seenCallEnvelopes.isEmpty());
}

TEST_F(ChatStoreCallsTest, RevokedDeviceGetsNoEnvelopeAndCannotSendOne) {
    ChatStoreClient& b = client(bob);
    ready(b);
    ChatStoreClient& b2 = secondDevice(b);
    ChatStoreClient& a = client(alice);
    ready(a);
    // Sealed by and for the second computer while it was still trusted.
    const auto before = prepare(a, bob);
    ASSERT_TRUE(before.ok()) << errorOf(before).toStdString();
    const auto fromB2 = prepare(b2, alice);
    ASSERT_TRUE(fromB2.ok()) << errorOf(fromB2).toStdString();

    // The revocation is issued by Bob's first device for the registry version the service holds
    // now. A result of 0 would mean it did not take effect, and the rest of the test would prove
    // nothing.
    ASSERT_NE(chat.revokeDevice(bob.id,
                                b.store->localDevice()->revoking(deviceOf(b2), chat.registryVersion(bob.id))),
              0u);

    // Alice was not told of the change, so the second device can be missing only if preparing
    // reads the registry anew and does not reuse what the first call saw.
    const auto after = prepare(a, bob);
    ASSERT_TRUE(after.ok()) << errorOf(after).toStdString();
    ASSERT_EQ(after.value->offer.envelopes.size(), 1);
    EXPECT_EQ(after.value->offer.envelopes.first().recipientDeviceID, deviceOf(b));
    EXPECT_EQ(after.value->keysByRecipientDeviceID.keys(), QList<QUuid>{deviceOf(b)});

    // The revoked computer is stopped by the check of its own account, even for an envelope that
    // was sealed to it while it was still trusted.
    EXPECT_EQ(protocolCase(prepare(b2, alice)), Failure::Case::InvalidDeviceChain);
    EXPECT_EQ(protocolCase(open(b2, alice, envelopeFor(*before.value, deviceOf(b2)))),
              Failure::Case::InvalidDeviceChain);
    // What counts is the sender's standing when the envelope is opened, not when it was sealed.
    // Here the sender fails the check, which gives a CallSecurityFailure and not the protocol
    // failure seen above.
    EXPECT_EQ(securityKind(open(a, bob, envelopeFor(*fromB2.value, deviceOf(a)))),
              CallSecurityFailure::Kind::UnverifiedDevice);

    const QUuid bobID = QUuid::fromString(bob.id);
    EXPECT_TRUE(run(keys(a).validateActivePeerDevice(deviceOf(b), bobID)).ok());
    EXPECT_EQ(protocolCase(run(keys(a).validateActivePeerDevice(deviceOf(b2), bobID))),
              Failure::Case::InvalidDeviceChain);
    // A device ID that was never registered is refused in the same way as a revoked one.
    EXPECT_EQ(protocolCase(run(keys(a).validateActivePeerDevice(QUuid::createUuid(), bobID))),
              Failure::Case::InvalidDeviceChain);
}

TEST_F(ChatStoreCallsTest, EnvelopeForAnotherDeviceFailsWithoutAnyRequest) {
    ChatStoreClient& a = client(alice);
    ready(a);
    fake.clearRequests();
    // The recipient is a random ID, and comparing it with the local device needs no registry. The
    // placeholder ciphertext is not reached either, or the error would be about decoding and not
    // about the route.
    const auto opened = open(a, bob, IncomingCallKeyEnvelope{QUuid::createUuid(), QUuid::createUuid(), "{}"});
    EXPECT_EQ(securityKind(opened), CallSecurityFailure::Kind::WrongRoute);
    EXPECT_EQ(errorOf(opened),
              QStringLiteral("Ключевой конверт предназначен другому пользователю или устройству."));
    EXPECT_EQ(fake.requestCount(), 0);
}

struct BadIncomingCase {
    const char* name;
    // Made from the genuine envelopes of Bob's call to Alice's two computers, delivered to the first.
    std::function<IncomingCallKeyEnvelope(const IncomingCallKeyEnvelope& own,
                                          const IncomingCallKeyEnvelope& other)>
        envelope;
    // The call the receiver believes it is opening; the envelopes themselves are sealed for
    // kCallID.
    QUuid callID;
    // A predicate and not a single expected value, because one row accepts either of two errors.
    std::function<bool(const testing_support::Outcome<QByteArray>&)> failedAsExpected;
};

class ChatStoreBadIncomingTest : public ChatStoreCallsTest,
                                 public ::testing::WithParamInterface<BadIncomingCase> {};

TEST_P(ChatStoreBadIncomingTest, FailsWithoutAKey) {
    ChatStoreClient& a = client(alice);
    ready(a);
    // The second computer makes Bob's offer hold two envelopes, so that a row can swap their
    // contents.
    ChatStoreClient& a2 = secondDevice(a);
    ChatStoreClient& b = client(bob);
    ready(b);
    const auto prepared = prepare(b, alice);
    ASSERT_TRUE(prepared.ok()) << errorOf(prepared).toStdString();

    const auto opened = open(a, bob,
                             GetParam().envelope(envelopeFor(*prepared.value, deviceOf(a)),
                                                 envelopeFor(*prepared.value, deviceOf(a2))),
                             GetParam().callID);
    ASSERT_TRUE(opened.finished);
    EXPECT_FALSE(opened.value.has_value());
    EXPECT_TRUE(GetParam().failedAsExpected(opened)) << errorOf(opened).toStdString();
}

// Each row changes one thing about a genuine delivery, so the failure can be traced to the check
// for that one thing.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChatStoreBadIncomingTest,
    ::testing::Values(
        BadIncomingCase{
            "OuterSenderDiffers",
            [](const auto& own, const auto&) {
                // The outer sender is replaced while the sealed part still names Bob's device, and
                // the two must agree.
                return IncomingCallKeyEnvelope{QUuid::createUuid(), own.recipientDeviceID, own.ciphertext};
            },
            kCallID, [](const auto& o) { return securityKind(o) == CallSecurityFailure::Kind::WrongRoute; }},
        BadIncomingCase{
            "InnerRecipientIsTheOtherComputer",
            [](const auto& own, const auto& other) {
                // The outer address is right for this computer, so the check made before any
                // request passes. The mismatch shows only when the recipient inside the envelope
                // is compared too.
                return IncomingCallKeyEnvelope{own.senderDeviceID, own.recipientDeviceID, other.ciphertext};
            },
            kCallID, [](const auto& o) { return securityKind(o) == CallSecurityFailure::Kind::WrongRoute; }},
        BadIncomingCase{
            "CiphertextIsNoEnvelope",
            [](const auto& own, const auto&) {
                // This is valid JSON but an array, so it may be refused either while decoding or
                // as an invalid envelope.
                return IncomingCallKeyEnvelope{own.senderDeviceID, own.recipientDeviceID, "[1, 2]"};
            },
            kCallID,
            [](const auto& o) {
                return o.template errorAs<DecodingError>() != nullptr ||
                       securityKind(o) == CallSecurityFailure::Kind::InvalidEnvelope;
            }},
        BadIncomingCase{
            "AnotherCall", [](const auto& own, const auto&) { return own; },
            QUuid::fromString(QStringLiteral("0b7d5f3e-1c2a-4e6f-9a8b-7c6d5e4f3a2b")),
            [](const auto& o) { return securityKind(o) == CallSecurityFailure::Kind::WrongCall; }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a purge during a registry fetch --------------------------------------------------------------

struct PurgeCase {
    const char* name;
    bool opening;  // else preparing
    int heldFetch; // 1: the own registry, 2: the peer's
};

class ChatStoreCallPurgeTest : public ChatStoreCallsTest, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(ChatStoreCallPurgeTest, EndsTheKeyOperationAsCancelled) {
    const PurgeCase& row = GetParam();
    ChatStoreClient& b = client(bob);
    ready(b);
    ChatStoreClient& a = client(alice);
    ready(a);
    std::optional<IncomingCallKeyEnvelope> incoming;
    if (row.opening) {
        const auto prepared = prepare(b, alice);
        ASSERT_TRUE(prepared.ok()) << errorOf(prepared).toStdString();
        // Made before the requests are cleared and the hold is set, so Bob's own registry fetches
        // neither count nor get caught.
        incoming = envelopeFor(*prepared.value, deviceOf(a));
    }
    fake.clearRequests();

    auto held = fake.hold("GET", kDevicesPath);
    // The two operations have different result types, and the base class is enough for what
    // follows: whether it finished and with which error.
    std::shared_ptr<testing_support::OutcomeBase> outcome;
    if (row.opening) {
        outcome = testing_support::start(
            keys(a).openIncomingKey(kCallID, QUuid::fromString(bob.id), CallState::Media::Audio, *incoming));
    } else {
        outcome = testing_support::start(
            keys(a).prepareOutgoingKey(kCallID, QUuid::fromString(bob.id), CallState::Media::Audio));
    }
    ASSERT_TRUE(held.waitForArrival());
    if (row.heldFetch == 2) {
        auto first = held;
        // The new hold is set before the first answer is released; otherwise the peer's fetch
        // could start at once and slip past unheld.
        held = fake.hold("GET", kDevicesPath);
        first.release(chat.answer(first.request()));
        ASSERT_TRUE(held.waitForArrival());
        // Confirms that the operation has gone on to Bob's registry, so the purge falls in the
        // intended step.
        EXPECT_EQ(held.request().queryItem(QStringLiteral("user_id")), bob.id);
    }
    a.store->purgePlaintext();
    // The service's genuine answer is delivered after the purge, so the operation must notice by
    // itself that its state is gone.
    held.release(chat.answer(held.request()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));

    EXPECT_NE(outcome->errorAs<CancellationError>(), nullptr);
    // No fetch may follow the held one. With the own registry held there is exactly one, and Bob's
    // is not asked for.
    EXPECT_EQ(fake.requestsTo("GET", kDevicesPath).size(), row.heldFetch);
    // The late answer must not bring the purged identity back into memory.
    EXPECT_FALSE(a.store->localDevice().has_value());
    // Alice had not dealt with Bob before this operation, so a pin of his root could come only
    // from the late answer being saved.
    EXPECT_FALSE(pinsRootOf(a, bob));
}

INSTANTIATE_TEST_SUITE_P(Rows, ChatStoreCallPurgeTest,
                         ::testing::Values(PurgeCase{"PreparingDuringOwnFetch", false, 1},
                                           PurgeCase{"PreparingDuringPeerFetch", false, 2},
                                           PurgeCase{"OpeningDuringPeerFetch", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });
