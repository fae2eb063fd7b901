#pragma once

#include <QString>

#include <span>

// The texts that name a facility this build replaces or does not have, in the wording of what
// replaces it here: the confirmation in the browser for the fingerprint prompt, "компьютер" for the
// maker's machine names, the host name as a new device's default name. One table, so every replaced
// text can be read (and reviewed) in one place; every other text stays where it is used. It sits in
// the lowest layer so the session, the chat store, the pairing and the screens all read the same one.
namespace PlatformWording {

enum class Phrase {
    WelcomeSubtitle,
    WelcomePromise,
    WelcomeKeyNote,
    WelcomeDeviceLinked,
    WelcomeDeviceSignIn,
    WelcomeFirstSignIn,
    RegistrationExplanation,
    RegistrationPlaceholder,
    ComposeSigningNote,
    RequestSigningNote,
    AliasFootnote,
    RenameSave,
    ChatsUnlockDescription,
    SecuritySubtitle,
    SecurityDevicesGroup,
    SecurityNoDevices,
    SecurityThisDevice,
    SecurityOtherDeviceCard,
    SecurityDeviceKeyAdded,
    RevokeCredentialExplanation,
    RevokeDeviceTitle,
    RevokeDeviceExplanation,
    WelcomeLegacyMigration,
    // The session's device key.
    DeviceKeyUnavailable,
    DeviceKeyMissing,
    // The chat store.
    ChatPairingNeeded,
    ChatForeignOwnRoot,
    ChatKeySaveFailed,
    ChatKeyDeleteFailed,
    ChatNoPendingPairing,
    ChatApprovalForAnotherKey,
    // The chat lock and the pairing screens.
    ChatOwnerCheckUnavailable,
    PairingRequiredTitle,
    PairingRequiredExplanation,
};

struct Entry {
    Phrase phrase;
    const char* replaced; // the text as written for the other platform, UTF-8
    const char* shown;    // what this build shows instead, UTF-8
};

// Every replaced text, in the order of the enum.
[[nodiscard]] std::span<const Entry> table();

// What this build shows for `phrase`.
[[nodiscard]] QString text(Phrase phrase);

// A new device key's suggested name: the machine's host name, or "Компьютер" without one.
[[nodiscard]] QString defaultDeviceName();

// The name a device is sent under when nobody typed one: `hostName` as the system gives it, or
// "Компьютер" when it gives none.
[[nodiscard]] QString deviceName(const QString& hostName);

} // namespace PlatformWording
