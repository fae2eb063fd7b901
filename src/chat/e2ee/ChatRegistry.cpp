/*
 * Checks a server's list of an account's devices against a pinned root key by replaying its
 * history, one version at a time. verifyRegistry() hands over to RegistryReplay::run(), which
 * finds the first device, sorts additions and revocations by version and applies them to a set of
 * active devices, checking each signature against a device active at that moment. A root key that
 * differs from the pin has its own error; rules tested through requireChain() share another.
 * Success yields a VerifiedRegistry with a new checkpoint, which bounds the next check when passed
 * back in.
 */
#include "chat/e2ee/ChatRegistry.h"

#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatLabels.h"

#include <QtEndian>

#include <algorithm>
#include <limits>
#include <map>

namespace ChatE2EE {

namespace {

// The condition is evaluated before the call, so a check that guards a dereference needs its own
// earlier call or an && in front of it. The replay below relies on both.
void requireChain(bool condition) {
    if (!condition) {
        throw Failure::invalidDeviceChain();
    }
}

// Points into the caller's entry list and owns nothing, so it must not outlive that list. An entry
// with a proof can appear in two events, its addition and its revocation.
struct RegistryEvent {
    enum class Kind { Addition, Revocation };
    Kind kind;
    const RegistryDevice* entry;
};

} // namespace

RootPin::RootPin(QUuid userID, std::uint64_t identityEpoch, QByteArray rootIdentityPublicKey)
    : m_userID(userID)
    , m_identityEpoch(identityEpoch)
    , m_rootIdentityPublicKey(std::move(rootIdentityPublicKey)) {
    if (m_identityEpoch == 0 || m_rootIdentityPublicKey.size() != ChatCrypto::kKeySize) {
        throw Failure::invalid(QStringLiteral("root pin"));
    }
}

QByteArray RootPin::statement() const {
    // Left uninitialized because the next line fills all 8 bytes. The fixed big-endian form gives
    // the same statement on every platform: epoch 1 is seven zero bytes and then 01.
    QByteArray epoch(8, Qt::Uninitialized);
    qToBigEndian(m_identityEpoch, epoch.data());
    return frame(
        {Labels::bytes(Labels::kRootPin), ChatE2EE::uuidBytes(m_userID), epoch, m_rootIdentityPublicKey});
}

// The 64 lower-case hex digits change with the user id, the epoch or the root key, since all three
// are in the hashed statement.
QString RootPin::safetyNumber() const {
    return QString::fromLatin1(ChatCrypto::sha256(statement()).toHex());
}

RegistryCheckpoint::RegistryCheckpoint(QUuid userID, std::uint64_t identityEpoch,
                                       std::uint64_t minimumRegistryVersion,
                                       QSet<QUuid> knownRevokedDeviceIDs)
    : m_userID(userID)
    , m_identityEpoch(identityEpoch)
    , m_minimumRegistryVersion(minimumRegistryVersion)
    , m_knownRevokedDeviceIDs(std::move(knownRevokedDeviceIDs)) {
    // Registry versions start at 1, so a minimum of 1 sets no floor beyond a valid version. The
    // set of revoked devices may be empty.
    if (m_identityEpoch == 0 || m_minimumRegistryVersion == 0) {
        throw Failure::invalid(QStringLiteral("registry checkpoint"));
    }
}

RegistryDevice::RegistryDevice(DeviceBundle bundle, std::uint64_t registryVersion,
                               std::optional<RevocationProof> revocation)
    : m_bundle(std::move(bundle))
    , m_registryVersion(registryVersion)
    , m_revocation(std::move(revocation)) {
    // A proof may only sit on the entry of the device it revokes. An entry without a proof skips
    // that comparison.
    if (m_registryVersion == 0 || (m_revocation && m_revocation->targetDeviceID() != m_bundle.deviceID())) {
        throw Failure::invalid(QStringLiteral("registry device"));
    }
}

VerifiedRegistry::VerifiedRegistry(RootPin pin, RegistryCheckpoint checkpoint,
                                   QHash<QUuid, VerifiedDevice> active,
                                   QHash<QUuid, VerifiedDevice> historical)
    : m_pin(std::move(pin))
    , m_checkpoint(std::move(checkpoint))
    , m_activeDevicesByID(std::move(active))
    , m_historicalDevicesByID(std::move(historical)) {}

// QHash iterates in no dependable order, so the copy is sorted to give callers the same sequence
// each time.
QList<VerifiedDevice> VerifiedRegistry::devices() const {
    QList<VerifiedDevice> out;
    out.reserve(m_activeDevicesByID.size());
    for (auto it = m_activeDevicesByID.cbegin(); it != m_activeDevicesByID.cend(); ++it) {
        out.append(it.value());
    }
    // Raw id bytes in order sort the same as the lower-case text; QUuid's own operator< does not.
    std::sort(out.begin(), out.end(), [](const VerifiedDevice& a, const VerifiedDevice& b) {
        return ChatE2EE::uuidBytes(a.deviceID()) < ChatE2EE::uuidBytes(b.deviceID());
    });
    return out;
}

// The reference points into this registry and ends with it. An id that is unknown or revoked
// throws; a revoked one can still be found through historicalDevice().
const VerifiedDevice& VerifiedRegistry::device(const QUuid& id) const {
    const auto it = m_activeDevicesByID.constFind(id);
    requireChain(it != m_activeDevicesByID.cend());
    return it.value();
}

const VerifiedDevice& VerifiedRegistry::historicalDevice(const QUuid& id) const {
    const auto it = m_historicalDevicesByID.constFind(id);
    requireChain(it != m_historicalDevicesByID.cend());
    return it.value();
}

struct RegistryReplay {
    static VerifiedRegistry run(const RootPin& pin, QByteArrayView serverRootPublicKey, std::uint64_t version,
                                const RegistryCheckpoint& checkpoint, const QList<RegistryDevice>& entries) {
        const QUuid userID = pin.userID();
        const std::uint64_t epoch = pin.identityEpoch();

        // 1. Root: the only source of untrustedRoot, so it runs before anything else is looked at.
        if (serverRootPublicKey != QByteArrayView(pin.rootIdentityPublicKey())) {
            throw Failure::untrustedRoot();
        }

        // 2. Header; the registry may never roll back behind the last verified version.
        requireChain(checkpoint.userID() == userID && checkpoint.identityEpoch() == epoch && version != 0 &&
                     version >= checkpoint.minimumRegistryVersion() && !entries.isEmpty());

        // 3. Entries; 4. genesis; 5. events.
        const RegistryDevice& genesis = genesisOf(pin, version, entries);
        const std::map<std::uint64_t, RegistryEvent> events = eventsOf(entries, version);

        // 6. Count: with every event in 2...N, one per version, this makes the versions contiguous.
        requireChain(static_cast<std::uint64_t>(events.size()) + 1 == version);

        // 7. Replay. `admitted` collects every device the chain reached, for reading older messages.
        QHash<QUuid, const DeviceBundle*> active{{genesis.bundle().deviceID(), &genesis.bundle()}};
        QHash<QUuid, const DeviceBundle*> admitted = active;
        QSet<QUuid> revoked;
        for (std::uint64_t at = 2; at <= version; ++at) {
            const auto found = events.find(at);
            // A proof number of 0 would be filed under version 1, which this loop does not visit.
            // The count could then match despite a gap, and the lookup fails at that gap.
            requireChain(found != events.end());
            const RegistryEvent& event = found->second;
            const DeviceBundle& bundle = event.entry->bundle();
            if (event.kind == RegistryEvent::Kind::Addition) {
                requireChain(bundle.parentDeviceID().has_value());
                const QUuid parentID = *bundle.parentDeviceID();
                const auto parent = active.constFind(parentID);
                // The parent must be active at this version, not just known. If A adds B at 2 and
                // B revokes A at 3, a device with parent A at 4 is refused.
                requireChain(parent != active.cend() && !active.contains(bundle.deviceID()) &&
                             bundle.authorizationSignature() &&
                             bundle.authorizationSignature()->size() == ChatCrypto::kSignatureSize);
                requireChain(ChatCrypto::ed25519Verify(parent.value()->identityPublicKey(),
                                                       bundle.authorizationStatement(parentID),
                                                       *bundle.authorizationSignature()));
                active.insert(bundle.deviceID(), &bundle);
                admitted.insert(bundle.deviceID(), &bundle);
            } else {
                const RevocationProof& proof = *event.entry->revocation();
                // The signer is looked up while the target is still active, so a device may revoke
                // itself. Removal has to wait until the signature is verified, because the
                // signer's key is read through this iterator.
                const auto signer = active.constFind(proof.signerDeviceID());
                requireChain(active.contains(proof.targetDeviceID()) && signer != active.cend() &&
                             bundle.deviceID() == proof.targetDeviceID());
                requireChain(ChatCrypto::ed25519Verify(signer.value()->identityPublicKey(),
                                                       revocationStatement(userID, epoch, proof),
                                                       proof.signature()));
                // Only the active set shrinks; the device stays in `admitted`. It cannot be added
                // again later, as genesisOf() allows one entry per device id.
                active.remove(proof.targetDeviceID());
                revoked.insert(proof.targetDeviceID());
            }
        }

        // 8. A device once seen revoked never comes back.
        for (const QUuid& id : checkpoint.knownRevokedDeviceIDs()) {
            // A list that simply omits an earlier revocation may form a valid chain by itself;
            // this comparison with the checkpoint is what exposes it.
            requireChain(revoked.contains(id));
        }

        // 9. Result.
        RegistryCheckpoint next(userID, epoch, version, revoked);
        return VerifiedRegistry(pin, std::move(next), wrap(active), wrap(admitted));
    }

    // Every entry belongs to this identity and version and signs itself; exactly one, at version 1,
    // has no parent and holds the pinned root key.
    static const RegistryDevice& genesisOf(const RootPin& pin, std::uint64_t version,
                                           const QList<RegistryDevice>& entries) {
        QSet<QUuid> listed;
        for (const RegistryDevice& entry : entries) {
            const DeviceBundle& bundle = entry.bundle();
            requireChain(bundle.userID() == pin.userID() && bundle.identityEpoch() == pin.identityEpoch() &&
                         entry.registryVersion() <= version && !listed.contains(bundle.deviceID()));
            bundle.verifySelfSignature();
            listed.insert(bundle.deviceID());
        }
        const RegistryDevice* genesis = nullptr;
        for (const RegistryDevice& entry : entries) {
            if (!entry.bundle().parentDeviceID()) {
                // A second entry without a parent fails, since every later device must be vouched
                // for by an active one.
                requireChain(genesis == nullptr);
                genesis = &entry;
            }
        }
        // The first device has no parent to authorize it, so a signature here is refused. Its
        // trust comes from holding the pinned key instead.
        requireChain(genesis != nullptr && genesis->registryVersion() == 1 &&
                     !genesis->bundle().authorizationSignature() &&
                     genesis->bundle().identityPublicKey() == pin.rootIdentityPublicKey());
        return *genesis;
    }

    // Additions and revocations by the version they make, at most one per version.
    static std::map<std::uint64_t, RegistryEvent> eventsOf(const QList<RegistryDevice>& entries,
                                                           std::uint64_t version) {
        std::map<std::uint64_t, RegistryEvent> events;
        const auto place = [&events](std::uint64_t at, RegistryEvent event) {
            // emplace() leaves an occupied version untouched and reports false. An addition at 4
            // and a proof numbered 3 both claim version 4, so the chain fails.
            requireChain(events.emplace(at, event).second);
        };
        for (const RegistryDevice& entry : entries) {
            if (entry.registryVersion() > 1) {
                place(entry.registryVersion(), {RegistryEvent::Kind::Addition, &entry});
            }
        }
        for (const RegistryDevice& entry : entries) {
            if (const auto& proof = entry.revocation()) {
                // A proof carries the version before the one its revocation makes. With version 5,
                // a proof numbered 4 lands on 5 and is accepted, while 5 would land beyond the
                // end. The bound also keeps the addition below from wrapping to 0.
                requireChain(proof->registryVersion() != std::numeric_limits<std::uint64_t>::max() &&
                             proof->registryVersion() < version);
                place(proof->registryVersion() + 1, {RegistryEvent::Kind::Revocation, &entry});
            }
        }
        return events;
    }

    // Called only after the whole replay has passed, so no bundle becomes a VerifiedDevice from a
    // chain that fails halfway.
    static QHash<QUuid, VerifiedDevice> wrap(const QHash<QUuid, const DeviceBundle*>& bundles) {
        QHash<QUuid, VerifiedDevice> out;
        out.reserve(bundles.size());
        for (auto it = bundles.cbegin(); it != bundles.cend(); ++it) {
            out.insert(it.key(), VerifiedDevice(*it.value()));
        }
        return out;
    }
};

// A failure throws and returns no partial registry. The given checkpoint is not modified, so the
// caller can keep using it afterwards.
VerifiedRegistry verifyRegistry(const RootPin& pin, QByteArrayView serverRootPublicKey,
                                std::uint64_t serverRegistryVersion, const RegistryCheckpoint& checkpoint,
                                const QList<RegistryDevice>& devices) {
    return RegistryReplay::run(pin, serverRootPublicKey, serverRegistryVersion, checkpoint, devices);
}

} // namespace ChatE2EE
