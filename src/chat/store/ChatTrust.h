#pragma once

#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatRegistry.h"
#include "chat/store/ChatKeychain.h"
#include "chat/store/ChatPersistedState.h"
#include "chat/store/ChatServiceRecords.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

class ChatStateWriter;

// What this computer trusts for one account: its device identity, the account whose trust state is
// loaded, and that state (pins, registry checkpoints, seen messages, markers), saved as the
// keychain's "trust" item by a writer of its own.
//
// Saves are handed to the writer, which encodes and writes them on the thread pool in the order
// asked; persist() ends when its state is stored. A load, persistNow() and the end of this object
// wait for the writes already accepted, so whatever is read back is never older than what was
// written, and no two writers ever write one item.
//
// Main thread only (the writer's own work aside). Holds no observable field: the store publishes
// what a step changed, including the notes a verification leaves.
class ChatTrust final {
public:
    explicit ChatTrust(ChatKeychain keychain);
    ~ChatTrust();
    ChatTrust(const ChatTrust&) = delete;
    ChatTrust& operator=(const ChatTrust&) = delete;

    [[nodiscard]] const std::optional<ChatE2EE::LocalDevice>& localDevice() const { return m_localDevice; }
    [[nodiscard]] const PersistedState& persisted() const { return m_persisted; }
    // For the steps that record in the state; they save it afterwards.
    [[nodiscard]] PersistedState& persisted() { return m_persisted; }
    [[nodiscard]] const std::optional<QUuid>& loadedAccountID() const { return m_loadedAccountID; }

    // Loads "trust" (none: an empty state) and "device" of `accountID` and sets all three together;
    // a failing read changes nothing. Throws.
    void load(const QUuid& accountID);
    void setLocalDevice(std::optional<ChatE2EE::LocalDevice> device);
    // Forgets the device, the account and the state in memory; the keychain keeps them.
    void clear();

    // --- Saving ---------------------------------------------------------------------------------
    // The account whose "trust" item the state goes to; throws when none can be named (no account
    // loaded, or a device of another account).
    [[nodiscard]] QUuid saveTarget() const;
    // Hands a snapshot to the writer at once (the call orders the write) and ends once it is
    // stored. Throws at once when no account can be named.
    [[nodiscard]] QCoro::Task<void> persist();
    // Stores the state before it returns, after the writes accepted before it. Throws.
    void persistNow();
    // Blocks until every accepted write went out.
    void flush();
    // A write is running or waiting.
    [[nodiscard]] bool isWriting() const;

    // --- Registry trust -------------------------------------------------------------------------
    // What a verification leaves for the user, also when it fails: the number of the root it
    // presented, or why its root is refused.
    struct Notes {
        std::optional<QString> rootWarning;
        std::optional<std::pair<QUuid, QString>> safetyNumber;
    };
    struct Verified {
        ChatE2EE::VerifiedRegistry registry;
        // The pin or checkpoint moved: the caller saves the state.
        bool advanced = false;
    };
    // Pins, checks and verifies a fetched registry and records the advanced trust in the state.
    // Throws; `notes` is filled as far as the verification came.
    [[nodiscard]] Verified verify(const ChatRecords::BundleResponse& answer, bool isOwn, Notes& notes);
    // Records `userKey`'s root and checkpoint as trusted (a new identity, or one a pairing proved).
    void pin(const QString& userKey, PinRecord pin, CheckpointRecord checkpoint);

    [[nodiscard]] static ChatE2EE::RegistryDevice
    registryDevice(const ChatRecords::PublicDeviceResponse& device, const QUuid& userID, std::uint64_t epoch);

private:
    friend class ChatStoreTestPeer;

    ChatStateWriter& writer(const QUuid& accountID);

    const ChatKeychain m_keychain;
    std::optional<ChatE2EE::LocalDevice> m_localDevice;
    PersistedState m_persisted;
    std::optional<QUuid> m_loadedAccountID;
    // Writes m_writerAccount's item; replaced, once its writes went out, for another account.
    std::unique_ptr<ChatStateWriter> m_writer;
    std::optional<QUuid> m_writerAccount;
};
