/*
 * Checks how a list of signed device entries, given in no fixed order, is replayed into a set of
 * active devices, and how the pin, checkpoint and safety number around it behave. The fixture
 * builds entries from four devices, and verify passes them to verifyRegistry under a root pinned
 * to device 1. Version 1 belongs to the genesis, an addition takes its entry's version, and a
 * revocation takes the version after the one its proof names. A list verifies when these events
 * fill the versions up to the stated one without gaps or clashes and each signer is active at its
 * turn.
 */
#include "chat/e2ee/ChatRegistry.h"

#include "ChatIdentityTestSupport.h"
#include "chat/e2ee/ChatE2EE.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QRegularExpression>

#include <limits>
#include <string>
#include <tuple>

using namespace ChatIdentityTest;
using ChatE2EE::DeviceBundle;
using ChatE2EE::Failure;
using ChatE2EE::LocalDevice;
using ChatE2EE::RegistryCheckpoint;
using ChatE2EE::RegistryDevice;
using ChatE2EE::RevocationProof;
using ChatE2EE::RootPin;
using ChatE2EE::VerifiedRegistry;

namespace {

// Adding one to this value wraps to 0 in unsigned arithmetic, which makes it the edge case for a
// revocation that takes effect at its proof version plus one.
constexpr std::uint64_t kMaxVersion = std::numeric_limits<std::uint64_t>::max();

// A small identity: device 1 is the genesis, the others are authorized on demand.
class RegistryTest : public testing::Test {
protected:
    // GoogleTest builds a fresh fixture for each test, so these devices are shared only among the
    // entries of one test. Creating them registers nothing: a device counts only once an entry for
    // it is put into a list.
    const LocalDevice m_d1 = device(1);
    const LocalDevice m_d2 = device(2);
    const LocalDevice m_d3 = device(3);
    const LocalDevice m_d4 = device(4);
    // The pinned key is device 1's identity key, so a list can verify here only with device 1 as
    // its genesis.
    const RootPin m_pin = RootPin(kUser, kEpoch, m_d1.publicBundle().identityPublicKey());

    [[nodiscard]] RegistryDevice genesis() const { return RegistryDevice(m_d1.publicBundle(), 1); }
    // The parent's authorization takes no version; the version is set only on the entry around it.
    // Tests can therefore place one genuine authorization at a fitting or an unfitting version
    // without breaking its signature.
    [[nodiscard]] static RegistryDevice added(const LocalDevice& parent, const LocalDevice& child,
                                              std::uint64_t version) {
        return RegistryDevice(parent.authorizing(child), version);
    }
    // Keeps the bundle and the addition version of the entry and attaches a proof. proofVersion is
    // the version the signer saw, so the revocation itself lands on proofVersion + 1. Nothing here
    // checks that the signer may revoke, which lets tests build proofs from inactive devices.
    [[nodiscard]] static RegistryDevice revoked(const RegistryDevice& entry, const LocalDevice& signer,
                                                std::uint64_t proofVersion) {
        return RegistryDevice(entry.bundle(), entry.registryVersion(),
                              signer.revoking(entry.bundle().deviceID(), proofVersion));
    }
    // States the pinned key itself as the root, so the root comparison is met and a refusal has to
    // come from the version, the checkpoint or the entries. Without a checkpoint it starts from a
    // minimum version of 1 and no known revocations.
    [[nodiscard]] VerifiedRegistry verify(const QList<RegistryDevice>& entries, std::uint64_t version,
                                          std::optional<RegistryCheckpoint> checkpoint = std::nullopt) const {
        return ChatE2EE::verifyRegistry(m_pin, m_pin.rootIdentityPublicKey(), version,
                                        checkpoint.value_or(RegistryCheckpoint(kUser, kEpoch)), entries);
    }
    [[nodiscard]] std::optional<Failure>
    verifyFailure(const QList<RegistryDevice>& entries, std::uint64_t version,
                  std::optional<RegistryCheckpoint> checkpoint = std::nullopt) const {
        // An empty optional compares unequal to every Failure, so a refusal test needs an actual
        // Failure of the expected kind to pass.
        return failureOf([&] { (void)verify(entries, version, checkpoint); });
    }
    // Keeps the order of the devices, so comparisons against a QList check the sorting as well as
    // the membership.
    static QList<QUuid> ids(const QList<ChatE2EE::VerifiedDevice>& devices) {
        QList<QUuid> out;
        for (const auto& d : devices) {
            out.append(d.deviceID());
        }
        return out;
    }
};

// ---- main paths ----

TEST_F(RegistryTest, GenesisAloneAtVersionOneVerifies) {
    // This is the smallest list that verifies: one entry without a parent, at version 1, carrying
    // the pinned key.
    const VerifiedRegistry registry = verify({genesis()}, 1);
    EXPECT_EQ(ids(registry.devices()), QList<QUuid>{deviceId(1)});
    EXPECT_EQ(registry.device(deviceId(1)).bundle(), m_d1.publicBundle());
    EXPECT_EQ(registry.historicalDevice(deviceId(1)).identityPublicKey(),
              m_d1.publicBundle().identityPublicKey());
    // The resulting checkpoint takes the stated version as its new minimum, here 1, and the
    // revoked set the replay ended with, here empty.
    EXPECT_EQ(registry.checkpoint(), RegistryCheckpoint(kUser, kEpoch, 1, {}));
    EXPECT_EQ(registry.pin(), m_pin);
}

// The genesis has no special standing after version 1: another active device may revoke it, and
// the devices it authorized stay valid. Device 2 keeps its place although its parent, device 1, is
// gone from version 4 on.
TEST_F(RegistryTest, ChainOfAdditionsAndARevocationOfTheGenesisVerifies) {
    // v2: d1 adds d2; v3: d2 adds d3; v4: d2 revokes d1 (proof names 3); v5: d3 adds d4.
    const RegistryDevice e1 = revoked(genesis(), m_d2, 3);
    // The entries come in the order 5, 1, 3, 2, so the replay has to follow the versions and not
    // the list positions.
    const QList<RegistryDevice> entries = {added(m_d3, m_d4, 5), e1, added(m_d2, m_d3, 3),
                                           added(m_d1, m_d2, 2)};
    const VerifiedRegistry registry = verify(entries, 5);
    EXPECT_EQ(ids(registry.devices()), (QList<QUuid>{deviceId(2), deviceId(3), deviceId(4)}));
    EXPECT_EQ(registry.checkpoint(), RegistryCheckpoint(kUser, kEpoch, 5, {deviceId(1)}));
    // device answers only for active devices, while historicalDevice also finds those that were
    // active once and have been revoked since.
    EXPECT_EQ(failureOf([&] { (void)registry.device(deviceId(1)); }), Failure::invalidDeviceChain());
    EXPECT_EQ(registry.historicalDevice(deviceId(1)).deviceID(), deviceId(1));
    EXPECT_EQ(registry.device(deviceId(4)).signedPrekey(), m_d4.publicBundle().signedPrekey());
}

// Device 2 is added at version 2 and its proof names 2, so the revocation is the event of version
// 3. Stating 3 is thus right although no entry carries that number.
TEST_F(RegistryTest, RevocationTakesEffectAtTheVersionAfterItsProof) {
    const RegistryDevice e2 = revoked(added(m_d1, m_d2, 2), m_d1, 2);
    const VerifiedRegistry registry = verify({genesis(), e2}, 3);
    EXPECT_EQ(ids(registry.devices()), QList<QUuid>{deviceId(1)});
    EXPECT_EQ(registry.checkpoint().knownRevokedDeviceIDs(), QSet<QUuid>{deviceId(2)});
    EXPECT_EQ(registry.checkpoint().minimumRegistryVersion(), 3u);
    EXPECT_EQ(failureOf([&] { (void)registry.device(deviceId(2)); }), Failure::invalidDeviceChain());
    // The bundle of a revoked device stays readable as history, but an id that was never in the
    // list is refused by both lookups' shared failure kind.
    EXPECT_EQ(registry.historicalDevice(deviceId(2)).bundle(), e2.bundle());
    EXPECT_EQ(failureOf([&] { (void)registry.historicalDevice(deviceId(9)); }),
              Failure::invalidDeviceChain());
}

TEST_F(RegistryTest, NewCheckpointCarriesIntoTheNextVerification) {
    const RegistryDevice e2 = revoked(added(m_d1, m_d2, 2), m_d1, 2);
    // This checkpoint holds a minimum version of 3 and device 2 as revoked. It is what a caller
    // has to hand to the next verification for the history to be enforced.
    const RegistryCheckpoint checkpoint = verify({genesis(), e2}, 3).checkpoint();
    // The grown list must still carry the revoked entry with its proof: dropping it would leave
    // version 3 without an event and a known revoked device without its revocation.
    const QList<RegistryDevice> grown = {genesis(), e2, added(m_d1, m_d3, 4)};
    EXPECT_EQ(verify(grown, 4, checkpoint).checkpoint(), RegistryCheckpoint(kUser, kEpoch, 4, {deviceId(2)}));
    // Rolling back behind the checkpoint, or forgetting the revocation, is refused.
    EXPECT_EQ(verifyFailure({genesis(), added(m_d1, m_d2, 2)}, 2, checkpoint), Failure::invalidDeviceChain());
    // Version 3 meets the minimum of 3 and the additions fill versions 2 and 3, so only the
    // remembered revocation of device 2 exposes this list: it shows device 2 as active.
    EXPECT_EQ(verifyFailure({genesis(), added(m_d1, m_d2, 2), added(m_d1, m_d3, 3)}, 3, checkpoint),
              Failure::invalidDeviceChain());
}

TEST_F(RegistryTest, DevicesAreOrderedByLowerCaseIdTextWhateverTheInputOrder) {
    // QUuid's own order puts the variant first and would list these the other way round.
    const QUuid low = QUuid::fromString(QStringLiteral("0fffffff-0000-4000-c000-000000000001"));
    // The variant bits sit at the start of the fourth group. They are 0 here and c in the other
    // id, which is why QUuid puts this one first although its text begins with f.
    const QUuid high = QUuid::fromString(QStringLiteral("f0000000-0000-4000-0000-000000000002"));
    const QUuid middle = QUuid::fromString(QStringLiteral("a0000000-0000-4000-8000-000000000003"));
    // Guards the premise of the test. If QUuid ordered these ids as their text does, the check
    // below could not tell a text sort from the built-in one.
    ASSERT_TRUE(high < low);
    // The high id gets version 2, the low one version 3 and the middle one version 4, so sorting
    // by version would also give a wrong order.
    const LocalDevice a = LocalDevice::create(kUser, kEpoch, high, 1, seed(5, 'i'), seed(5, 'p'));
    const LocalDevice b = LocalDevice::create(kUser, kEpoch, low, 1, seed(6, 'i'), seed(6, 'p'));
    const LocalDevice c = LocalDevice::create(kUser, kEpoch, middle, 1, seed(7, 'i'), seed(7, 'p'));
    const VerifiedRegistry registry =
        verify({added(m_d1, a, 2), genesis(), added(m_d1, c, 4), added(m_d1, b, 3)}, 4);
    QStringList texts;
    for (const QUuid& id : ids(registry.devices())) {
        texts.append(ChatE2EE::canonicalUUID(id));
    }
    const QStringList expected = {ChatE2EE::canonicalUUID(deviceId(1)), ChatE2EE::canonicalUUID(low),
                                  ChatE2EE::canonicalUUID(middle), ChatE2EE::canonicalUUID(high)};
    // Joining the ids into one string makes a failed comparison print both orders as readable
    // text.
    EXPECT_EQ(texts.join(u' ').toStdString(), expected.join(u' ').toStdString());
}

// ---- an entry the chain never reached ----

TEST_F(RegistryTest, EntryOfVersionOneWithAParentIsNeitherActiveNorHistorical) {
    // The service lists a device of its own making "at version 1" with a parent: it creates no
    // event, so no signature of the identity ever vouches for it.
    const DeviceBundle forged = changed(m_d4.publicBundle(), [](BundleFields& f) {
        // A parent makes this entry a non-genesis one, so it does not clash with the real genesis
        // for version 1. The 64 filler bytes have the length of a signature but come from no key.
        f.parentDeviceID = deviceId(1);
        f.authorizationSignature = QByteArray(64, 'f');
    });
    // The list verifies in spite of the extra entry, since devices 1 and 2 fill versions 1 and 2.
    // The entry is left out of the result and does not cause a refusal.
    const VerifiedRegistry registry = verify({genesis(), RegistryDevice(forged, 1), added(m_d1, m_d2, 2)}, 2);
    EXPECT_EQ(ids(registry.devices()), (QList<QUuid>{deviceId(1), deviceId(2)}));
    EXPECT_EQ(failureOf([&] { (void)registry.device(deviceId(4)); }), Failure::invalidDeviceChain());
    // Being listed is not enough for history. If this lookup searched the raw entries instead of
    // the replayed ones, it would hand out a key that nobody in the chain signed for.
    EXPECT_EQ(failureOf([&] { (void)registry.historicalDevice(deviceId(4)); }),
              Failure::invalidDeviceChain());
    EXPECT_EQ(registry.historicalDevice(deviceId(2)).deviceID(), deviceId(2));
}

// A real signature by device 1 changes nothing here: additions are replayed from version 2 on, so
// an entry with a parent at version 1 is never reached.
TEST_F(RegistryTest, EntryOfVersionOneWithAGenuineAuthorizationStillStaysOutside) {
    const VerifiedRegistry registry = verify({genesis(), added(m_d1, m_d2, 1)}, 1);
    EXPECT_EQ(ids(registry.devices()), QList<QUuid>{deviceId(1)});
    EXPECT_EQ(failureOf([&] { (void)registry.historicalDevice(deviceId(2)); }),
              Failure::invalidDeviceChain());
}

// ---- root ----

TEST_F(RegistryTest, StatedRootOtherThanThePinIsUntrustedEvenWhenAllElseIsWrongToo) {
    const QByteArray otherRoot = m_d2.publicBundle().identityPublicKey();
    // Version 0, a checkpoint of another user and epoch, and an empty list would each be refused
    // as an invalid chain. Getting untrustedRoot shows that the root is compared before any of
    // them.
    EXPECT_EQ(failureOf([&] {
                  (void)ChatE2EE::verifyRegistry(m_pin, otherRoot, 0, RegistryCheckpoint(kOtherUser, 99), {});
              }),
              Failure::untrustedRoot());
    EXPECT_EQ(failureOf([&] {
                  (void)ChatE2EE::verifyRegistry(m_pin, otherRoot, 1, RegistryCheckpoint(kUser, kEpoch),
                                                 {genesis()});
              }),
              Failure::untrustedRoot());
    // A root cut to 31 bytes is reported as untrusted too, so a wrong length does not turn into
    // another kind of failure.
    EXPECT_EQ(failureOf([&] {
                  (void)ChatE2EE::verifyRegistry(m_pin, otherRoot.first(31), 1,
                                                 RegistryCheckpoint(kUser, kEpoch), {genesis()});
              }),
              Failure::untrustedRoot());
}

// ---- refusals as a bad chain ----

class RegistryChainRefusalTest;
using Input = std::tuple<QList<RegistryDevice>, std::uint64_t, RegistryCheckpoint>;

// One refusal case. The rows are created while the suites are registered, before any fixture
// exists, so each holds a function that builds its input once the test runs.
struct ChainRefusalRow {
    // Also used as the suffix of the test name, so it must be unique within its suite and consist
    // of letters, digits and underscores.
    const char* name;
    // Builds the entries, the stated version and the checkpoint from the fixture's devices.
    std::function<Input(const RegistryChainRefusalTest&)> input;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const ChainRefusalRow& row, std::ostream* out) {
    *out << row.name;
}

// The using declarations make the protected helpers public, because the row lambdas are not
// members and could not call them otherwise.
class RegistryChainRefusalTest : public RegistryTest, public testing::WithParamInterface<ChainRefusalRow> {
public:
    using RegistryTest::added;
    using RegistryTest::genesis;
    using RegistryTest::revoked;
    // Maps 1 to 4 onto the fixture's devices. The index is not checked, so any other number reads
    // outside the array.
    [[nodiscard]] const LocalDevice& d(int n) const {
        const LocalDevice* devices[] = {&m_d1, &m_d2, &m_d3, &m_d4};
        return *devices[n - 1];
    }
};

TEST_P(RegistryChainRefusalTest, RefusesAsInvalidDeviceChain) {
    // The fixture passes itself to the row, so the entries are signed by the same devices that its
    // pin was built from.
    const auto [entries, version, checkpoint] = GetParam().input(*this);
    EXPECT_EQ(verifyFailure(entries, version, checkpoint), Failure::invalidDeviceChain());
}

// The starting checkpoint: a minimum version of 1 and nothing revoked, so it adds no demand of its
// own to a row for this user and epoch.
const RegistryCheckpoint kInitial(kUser, kEpoch);

// The genesis alone at version 1 with kInitial verifies, and each row here departs from that in
// one input only: the stated version, the list or the checkpoint.
INSTANTIATE_TEST_SUITE_P(
    Header, RegistryChainRefusalTest,
    testing::Values(ChainRefusalRow{"VersionZero",
                                    [](const RegistryChainRefusalTest& t) {
                                        return Input{{t.genesis()}, 0, kInitial};
                                    }},
                    ChainRefusalRow{"VersionBelowCheckpoint",
                                    [](const RegistryChainRefusalTest& t) {
                                        // The stated version 1 lies below the minimum of 2, so the
                                        // list is older than what the caller has already accepted.
                                        return Input{{t.genesis()}, 1, RegistryCheckpoint(kUser, kEpoch, 2)};
                                    }},
                    ChainRefusalRow{"EmptyList",
                                    [](const RegistryChainRefusalTest&) {
                                        return Input{{}, 1, kInitial};
                                    }},
                    ChainRefusalRow{
                        "CheckpointOfAnotherUser",
                        [](const RegistryChainRefusalTest& t) {
                            return Input{{t.genesis()}, 1, RegistryCheckpoint(kOtherUser, kEpoch)};
                        }},
                    ChainRefusalRow{"CheckpointOfAnotherEpoch",
                                    [](const RegistryChainRefusalTest& t) {
                                        // A checkpoint speaks for one user and one epoch. Its
                                        // minimum version and revoked ids mean nothing for another
                                        // epoch, so a mismatch refuses the list.
                                        return Input{{t.genesis()}, 1, RegistryCheckpoint(kUser, kEpoch + 1)};
                                    }}),
    [](const testing::TestParamInfo<ChainRefusalRow>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Entries, RegistryChainRefusalTest,
    testing::Values(
        ChainRefusalRow{
            "EntryOfAnotherUser",
            [](const RegistryChainRefusalTest& t) {
                const LocalDevice stranger = device(2, kOtherUser);
                return Input{{t.genesis(), RegistryDevice(stranger.publicBundle(), 1)}, 1, kInitial};
            }},
        ChainRefusalRow{"EntryOfAnotherEpoch",
                        [](const RegistryChainRefusalTest& t) {
                            const LocalDevice other = device(2, kUser, kEpoch + 1);
                            return Input{{t.genesis(), RegistryDevice(other.publicBundle(), 1)}, 1, kInitial};
                        }},
        ChainRefusalRow{"EntryVersionAboveStated",
                        [](const RegistryChainRefusalTest& t) {
                            // The entry claims version 3 while the list states 2. No entry may lie
                            // beyond the stated version.
                            return Input{{t.genesis(), t.added(t.d(1), t.d(2), 3)}, 2, kInitial};
                        }},
        ChainRefusalRow{"TwoEntriesWithOneDeviceId",
                        [](const RegistryChainRefusalTest& t) {
                            // The versions 2 and 3 are filled correctly and both authorizations
                            // are genuine, so the repeated device id is what is wrong here.
                            return Input{
                                {t.genesis(), t.added(t.d(1), t.d(2), 2), t.added(t.d(1), t.d(2), 3)},
                                3,
                                kInitial};
                        }},
        ChainRefusalRow{"BrokenSelfSignature",
                        [](const RegistryChainRefusalTest& t) {
                            // The prekey id is altered after device 2's bundle was signed and
                            // authorized, so the signed content no longer matches.
                            const DeviceBundle broken = changed(
                                t.d(1).authorizing(t.d(2)), [](BundleFields& f) { f.signedPrekeyID = 3; });
                            return Input{{t.genesis(), RegistryDevice(broken, 2)}, 2, kInitial};
                        }}),
    [](const testing::TestParamInfo<ChainRefusalRow>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Genesis, RegistryChainRefusalTest,
    testing::Values(
        ChainRefusalRow{
            "TwoWithoutParent",
            [](const RegistryChainRefusalTest& t) {
                // Versions 1 and 2 are both taken, but the second entry names no parent. Only one
                // entry may do so, or a device could join without any authorization.
                return Input{{t.genesis(), RegistryDevice(t.d(2).publicBundle(), 2)}, 2, kInitial};
            }},
        ChainRefusalRow{"NoneWithoutParent",
                        [](const RegistryChainRefusalTest& t) {
                            // Device 2 sits at version 1 but names device 1 as its parent, so the
                            // list has no starting point for the replay.
                            return Input{{t.added(t.d(1), t.d(2), 1)}, 1, kInitial};
                        }},
        ChainRefusalRow{"GenesisAtVersionTwo",
                        [](const RegistryChainRefusalTest& t) {
                            return Input{{RegistryDevice(t.d(1).publicBundle(), 2)}, 2, kInitial};
                        }},
        ChainRefusalRow{"GenesisWithAuthorizationSignature",
                        [](const RegistryChainRefusalTest& t) {
                            // A genesis has nobody to authorize it, so even a filler signature in
                            // that field is refused and not ignored.
                            const DeviceBundle signedGenesis =
                                changed(t.d(1).publicBundle(), [](BundleFields& f) {
                                    f.authorizationSignature = QByteArray(64, 'a');
                                });
                            return Input{{RegistryDevice(signedGenesis, 1)}, 1, kInitial};
                        }},
        ChainRefusalRow{"GenesisKeyIsNotTheRoot",
                        [](const RegistryChainRefusalTest& t) {
                            // The stated root equals the pin, so the failure is not untrustedRoot:
                            // it is the genesis entry that carries device 2's key in place of the
                            // pinned one.
                            return Input{{RegistryDevice(t.d(2).publicBundle(), 1)}, 1, kInitial};
                        }}),
    [](const testing::TestParamInfo<ChainRefusalRow>& info) { return std::string(info.param.name); });

// The signatures in these rows are genuine and the signers are known devices. What is wrong is the
// numbering: a version without an event, two events on one version, or an event beyond the stated
// version.
INSTANTIATE_TEST_SUITE_P(
    Events, RegistryChainRefusalTest,
    testing::Values(ChainRefusalRow{"StatedVersionAheadOfEvents",
                                    [](const RegistryChainRefusalTest& t) {
                                        return Input{{t.genesis(), t.added(t.d(1), t.d(2), 2)}, 3, kInitial};
                                    }},
                    ChainRefusalRow{"TwoAdditionsAtOneVersion",
                                    [](const RegistryChainRefusalTest& t) {
                                        // Two additions would be the right number for versions 2
                                        // and 3, so counting alone would accept this list. Version
                                        // 2 is used twice and version 3 stays empty.
                                        return Input{{t.genesis(), t.added(t.d(1), t.d(2), 2),
                                                      t.added(t.d(1), t.d(3), 2)},
                                                     3,
                                                     kInitial};
                                    }},
                    ChainRefusalRow{
                        "RevocationOnAnAdditionsVersion",
                        [](const RegistryChainRefusalTest& t) {
                            // The proof names 2, so the revocation falls on version 3, which the
                            // addition of device 3 already occupies.
                            const auto e2 = t.revoked(t.added(t.d(1), t.d(2), 2), t.d(1), 2);
                            return Input{{t.genesis(), e2, t.added(t.d(1), t.d(3), 3)}, 3, kInitial};
                        }},
                    ChainRefusalRow{"RevocationProofNamingTheStatedVersion",
                                    [](const RegistryChainRefusalTest& t) {
                                        // A proof naming 3 takes effect at 4, beyond the stated
                                        // version 3, and leaves version 3 itself without an event.
                                        const auto e2 = t.revoked(t.added(t.d(1), t.d(2), 2), t.d(1), 3);
                                        return Input{{t.genesis(), e2}, 3, kInitial};
                                    }},
                    ChainRefusalRow{"RevocationProofNamingTheLargestVersion",
                                    [](const RegistryChainRefusalTest& t) {
                                        // One more than the largest version wraps to 0, so a check
                                        // made after the addition, such as 0 <= 3, would let the
                                        // proof through. The bound has to hold for the proof
                                        // version itself.
                                        const auto e2 =
                                            t.revoked(t.added(t.d(1), t.d(2), 2), t.d(1), kMaxVersion);
                                        return Input{{t.genesis(), e2}, 3, kInitial};
                                    }}),
    [](const testing::TestParamInfo<ChainRefusalRow>& info) { return std::string(info.param.name); });

// The events in these rows fill each version up to the stated one, so numbering alone does not
// expose them. They fail only when the replay looks at who is active or what was signed, or when
// the checkpoint is held against the result.
INSTANTIATE_TEST_SUITE_P(
    Replay, RegistryChainRefusalTest,
    testing::Values(
        ChainRefusalRow{"ParentAddedLater",
                        [](const RegistryChainRefusalTest& t) {
                            return Input{
                                {t.genesis(), t.added(t.d(2), t.d(3), 2), t.added(t.d(1), t.d(2), 3)},
                                3,
                                kInitial};
                        }},
        ChainRefusalRow{"ParentRevokedEarlier",
                        [](const RegistryChainRefusalTest& t) {
                            // Device 2 joins at 2 and is out from 3 on, so its authorization of
                            // device 3 comes too late at 4, although the signature is genuine.
                            const auto e2 = t.revoked(t.added(t.d(1), t.d(2), 2), t.d(1), 2);
                            return Input{{t.genesis(), e2, t.added(t.d(2), t.d(3), 4)}, 4, kInitial};
                        }},
        ChainRefusalRow{"ParentUnknown",
                        [](const RegistryChainRefusalTest& t) {
                            // Device 4 signs but is not in the list, so there is no entry to take
                            // its key from.
                            return Input{{t.genesis(), t.added(t.d(4), t.d(2), 2)}, 2, kInitial};
                        }},
        ChainRefusalRow{"AuthorizationByAnotherDevice",
                        [](const RegistryChainRefusalTest& t) {
                            // Signed by device 3 but naming the genesis as parent.
                            const DeviceBundle bundle =
                                changed(t.d(3).authorizing(t.d(2)),
                                        [](BundleFields& f) { f.parentDeviceID = deviceId(1); });
                            return Input{{t.genesis(), RegistryDevice(bundle, 2)}, 2, kInitial};
                        }},
        ChainRefusalRow{"AuthorizationMissing",
                        [](const RegistryChainRefusalTest& t) {
                            const DeviceBundle bundle = changed(t.d(2).publicBundle(), [](BundleFields& f) {
                                f.parentDeviceID = deviceId(1);
                            });
                            return Input{{t.genesis(), RegistryDevice(bundle, 2)}, 2, kInitial};
                        }},
        ChainRefusalRow{"AuthorizationShort",
                        [](const RegistryChainRefusalTest& t) {
                            // Dropping one byte leaves 63 of the 64, and a signature of the wrong
                            // length has to end in the same refusal as a wrong one.
                            const DeviceBundle bundle =
                                changed(t.d(1).authorizing(t.d(2)),
                                        [](BundleFields& f) { f.authorizationSignature->chop(1); });
                            return Input{{t.genesis(), RegistryDevice(bundle, 2)}, 2, kInitial};
                        }},
        ChainRefusalRow{"RevocationSignerNotActive",
                        [](const RegistryChainRefusalTest& t) {
                            // Device 3 is only added at version 4, after the revocation it signed.
                            const auto e2 = t.revoked(t.added(t.d(1), t.d(2), 2), t.d(3), 2);
                            return Input{{t.genesis(), e2, t.added(t.d(1), t.d(3), 4)}, 4, kInitial};
                        }},
        ChainRefusalRow{"RevocationOfADeviceNotYetAdded",
                        [](const RegistryChainRefusalTest& t) {
                            // The proof names 1, so the revocation is the event of version 2,
                            // while device 2 joins only at 3. Both versions are filled, and only
                            // the replay order shows the conflict.
                            const auto e2 = t.revoked(t.added(t.d(1), t.d(2), 3), t.d(1), 1);
                            return Input{{t.genesis(), e2}, 3, kInitial};
                        }},
        ChainRefusalRow{"RevocationSignatureForged",
                        [](const RegistryChainRefusalTest& t) {
                            const auto e2 = t.added(t.d(1), t.d(2), 2);
                            // The proof names the right signer, target and version, so the
                            // signature bytes are the only thing left to refuse.
                            const RevocationProof forged(deviceId(1), deviceId(2), 2, QByteArray(64, 'x'));
                            return Input{{t.genesis(), RegistryDevice(e2.bundle(), 2, forged)}, 3, kInitial};
                        }},
        ChainRefusalRow{"RevocationSignedForAnotherEpoch",
                        [](const RegistryChainRefusalTest& t) {
                            const auto e2 = t.added(t.d(1), t.d(2), 2);
                            // Signer, target and version fit the list again, but the proof was
                            // made under the next epoch. A revocation must not carry over from one
                            // epoch to another.
                            const RevocationProof other =
                                device(1, kUser, kEpoch + 1).revoking(deviceId(2), 2);
                            return Input{{t.genesis(), RegistryDevice(e2.bundle(), 2, other)}, 3, kInitial};
                        }},
        ChainRefusalRow{"KnownRevokedDeviceIsActive",
                        [](const RegistryChainRefusalTest& t) {
                            // The checkpoint remembers device 2 as revoked, yet the list shows it
                            // as a plain addition without a proof. Its minimum version of 1 is
                            // met, so the version does not expose this.
                            return Input{{t.genesis(), t.added(t.d(1), t.d(2), 2)},
                                         2,
                                         RegistryCheckpoint(kUser, kEpoch, 1, {deviceId(2)})};
                        }},
        ChainRefusalRow{
            "KnownRevokedDeviceIsUnknown",
            [](const RegistryChainRefusalTest& t) {
                // Device 7 does not appear in the list at all. A known revocation has to be shown
                // by the list, so leaving the entry out is no way around it.
                return Input{{t.genesis()}, 1, RegistryCheckpoint(kUser, kEpoch, 1, {deviceId(7)})};
            }}),
    [](const testing::TestParamInfo<ChainRefusalRow>& info) { return std::string(info.param.name); });

// The child is listed before its parent on purpose. The versions decide: device 2 joins at 2 and
// can therefore authorize device 3 at 3.
TEST_F(RegistryTest, AdditionWithItsParentActiveAtThatVersionSucceeds) {
    // The same addition as in ParentAddedLater, with the versions in the right order.
    const VerifiedRegistry registry = verify({genesis(), added(m_d2, m_d3, 3), added(m_d1, m_d2, 2)}, 3);
    EXPECT_EQ(ids(registry.devices()), (QList<QUuid>{deviceId(1), deviceId(2), deviceId(3)}));
}

// ---- constructors ----

TEST(RegistryValueTest, ConstructorsRefuseZerosAndMismatches) {
    const LocalDevice d1 = device(1);
    // Each call breaks a single rule: here epoch 0, then a key one byte short and one byte long of
    // the required 32.
    EXPECT_EQ(failureOf([] { (void)RootPin(kUser, 0, QByteArray(32, 'k')); }), Failure::invalid("root pin"));
    EXPECT_EQ(failureOf([] { (void)RootPin(kUser, 1, QByteArray(31, 'k')); }), Failure::invalid("root pin"));
    EXPECT_EQ(failureOf([] { (void)RootPin(kUser, 1, QByteArray(33, 'k')); }), Failure::invalid("root pin"));
    EXPECT_EQ(failureOf([] { (void)RegistryCheckpoint(kUser, 0); }), Failure::invalid("registry checkpoint"));
    EXPECT_EQ(failureOf([] { (void)RegistryCheckpoint(kUser, 1, 0); }),
              Failure::invalid("registry checkpoint"));
    // Entries count from version 1 as well, so 0 is refused on construction and never reaches
    // verifyRegistry.
    EXPECT_EQ(failureOf([&] { (void)RegistryDevice(d1.publicBundle(), 0); }),
              Failure::invalid("registry device"));
    // A proof aimed at another device cannot be attached to this entry.
    EXPECT_EQ(
        failureOf([&] { (void)RegistryDevice(d1.publicBundle(), 1, device(2).revoking(deviceId(3), 1)); }),
        Failure::invalid("registry device"));
}

// The fixture's verify and kInitial rely on these defaults. A higher default minimum would make
// lists stating version 1 fail for a reason unrelated to their test.
TEST(RegistryValueTest, CheckpointDefaultsToVersionOneWithNothingRevoked) {
    const RegistryCheckpoint checkpoint(kUser, kEpoch);
    EXPECT_EQ(checkpoint.minimumRegistryVersion(), 1u);
    EXPECT_TRUE(checkpoint.knownRevokedDeviceIDs().isEmpty());
}

// ---- safety number ----

TEST(SafetyNumberTest, IsSixtyFourLowerCaseHexDigitsThatFollowEveryField) {
    const QByteArray key = device(1).publicBundle().identityPublicKey();
    const QString number = RootPin(kUser, kEpoch, key).safetyNumber();
    EXPECT_EQ(number.size(), 64);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(number).hasMatch());
    // The user, the epoch and the key are varied one at a time, so a field left out of the hash
    // would show up as an equal number. The last check repeats the inputs to show that the result
    // is stable.
    EXPECT_NE(RootPin(kOtherUser, kEpoch, key).safetyNumber(), number);
    EXPECT_NE(RootPin(kUser, kEpoch + 1, key).safetyNumber(), number);
    EXPECT_NE(RootPin(kUser, kEpoch, device(2).publicBundle().identityPublicKey()).safetyNumber(), number);
    EXPECT_EQ(RootPin(kUser, kEpoch, key).safetyNumber(), number);
}

TEST(SafetyNumberTest, HashesTheNinetySixByteRootPinStatement) {
    const QByteArray key(32, '\x42');
    // The eight bytes of the epoch all differ, so a swapped byte order or a cut-off half would
    // change the statement.
    const RootPin pin(kUser, 0x0102030405060708ull, key);
    // Each field is preceded by its length as four big-endian bytes: a label of 24, the user id of
    // 16, the epoch of 8 and the key of 32. With four prefixes of 4 that makes 24 + 16 + 8 + 32 +
    // 16 = 96 bytes.
    const QByteArray statement = QByteArray::fromHex("00000018") + "velarin-chat-root-pin-v1" +
                                 QByteArray::fromHex("00000010") + ChatE2EE::uuidBytes(kUser) +
                                 QByteArray::fromHex("000000080102030405060708") +
                                 QByteArray::fromHex("00000020") + key;
    EXPECT_EQ(pin.statement().size(), 96);
    EXPECT_EQ(pin.statement(), statement);
    EXPECT_EQ(pin.safetyNumber(), QString::fromLatin1(ChatCrypto::sha256(statement).toHex()));
}

// The test above shares uuidBytes and sha256 with its expectation, so a change in either could
// pass there. This literal does not move with them. It also depends on kUser and kEpoch, so
// altering those constants changes it too.
TEST(SafetyNumberTest, FrozenValueForAFixedPin) {
    EXPECT_EQ(RootPin(kUser, kEpoch, QByteArray(32, '\x42')).safetyNumber().toStdString(),
              "83f4762e18d609dff539b3f6f74edf402ddee74bbaf01b828a6dd34981f9c4f6");
}

} // namespace
