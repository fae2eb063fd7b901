#pragma once

#include "live/LiveModel.h"

#include <QLatin1StringView>
#include <QString>

#include <optional>
#include <vector>

// What the keys and sign-in screen shows of the service's lists, and when its buttons work.
namespace SecurityPresentation {

// A hardware key when its details mention USB (any letter case), else a passkey.
[[nodiscard]] QLatin1StringView credentialSymbol(const LiveCredential& credential);
// The details line, only for details that are present and not empty.
[[nodiscard]] std::optional<QString> credentialDetails(const LiveCredential& credential);
// "Добавлен … UTC", with " · использован … UTC" when the last use is known.
[[nodiscard]] QString credentialDates(const LiveCredential& credential);

// The linked devices shown: those whose status is exactly "active", in the service's order.
[[nodiscard]] std::vector<LiveDeviceKey>
listedDeviceKeys(const std::optional<LiveSecuritySnapshot>& security);
// The device info, or the device key's "… · добавлен <date>" line without one.
[[nodiscard]] QString deviceKeyLine(const LiveDeviceKey& key);

// Whether the credential's disable button works: only when the service allows revoking.
[[nodiscard]] bool canRevokeCredentials(const std::optional<LiveSecuritySnapshot>& security);
// The rename text as sent: white space and line breaks trimmed at both ends.
[[nodiscard]] QString renameLabel(const QString& typed);
// Saving needs two characters after trimming and an idle session.
[[nodiscard]] bool canSaveRename(const QString& typed, bool sessionBusy);

} // namespace SecurityPresentation
