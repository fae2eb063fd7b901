#pragma once

#include <QString>

#include <span>

// The texts that name a facility this build replaces or does not have, in the wording of what
// replaces it here: the confirmation in the browser for the fingerprint prompt, "компьютер" for the
// maker's machine names, the host name as a new device's default name. One table, so every replaced
// text can be read (and reviewed) in one place; every other text stays where it is used.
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

} // namespace PlatformWording
