/*
 * Turns the service's security snapshot, credentials and device keys into the symbols, text lines
 * and button states the screen shows. The functions keep no state and depend on their arguments
 * alone, so they can be called in any order. A missing snapshot yields an empty device list and no
 * right to revoke.
 */
#include "screens/logic/SecurityPresentation.h"
#include "core/PlatformWording.h"

#include "core/Graphemes.h"

namespace SecurityPresentation {

QLatin1StringView credentialSymbol(const LiveCredential& credential) {
    if (credential.details && credential.details->contains(QLatin1String("USB"), Qt::CaseInsensitive)) {
        return QLatin1StringView("key.horizontal.fill");
    }
    return QLatin1StringView("person.badge.key.fill");
}

std::optional<QString> credentialDetails(const LiveCredential& credential) {
    if (!credential.details || credential.details->isEmpty()) {
        return std::nullopt;
    }
    return credential.details;
}

// The stored times are inserted as they come, with no parsing or conversion; the text merely
// labels them UTC. An absent and an empty last use are treated alike and leave just the first
// part.
QString credentialDates(const LiveCredential& credential) {
    QString line = QStringLiteral("Добавлен ") + credential.addedAt + QStringLiteral(" UTC");
    if (credential.lastUsed && !credential.lastUsed->isEmpty()) {
        line += QStringLiteral(" · использован ") + *credential.lastUsed + QStringLiteral(" UTC");
    }
    return line;
}

std::vector<LiveDeviceKey> listedDeviceKeys(const std::optional<LiveSecuritySnapshot>& security) {
    std::vector<LiveDeviceKey> listed;
    if (!security) {
        return listed;
    }
    for (const LiveDeviceKey& key : security->deviceKeys) {
        // The comparison is exact and case-sensitive, so a status such as "Active" drops the key.
        if (key.status == QLatin1String("active")) {
            listed.push_back(key);
        }
    }
    return listed;
}

QString deviceKeyLine(const LiveDeviceKey& key) {
    if (key.deviceInfo && !key.deviceInfo->isEmpty()) {
        return *key.deviceInfo;
    }
    return PlatformWording::text(PlatformWording::Phrase::SecurityDeviceKeyAdded) + key.createdAt;
}

bool canRevokeCredentials(const std::optional<LiveSecuritySnapshot>& security) {
    return security && security->canRevokeCredential;
}

QString renameLabel(const QString& typed) {
    return typed.trimmed();
}

bool canSaveRename(const QString& typed, bool sessionBusy) {
    // Counts the trimmed text, the same one renameLabel() returns, so padding cannot reach the
    // minimum: " a " counts as 1 and stays disabled.
    return !sessionBusy && graphemes::count(renameLabel(typed)) >= 2;
}

} // namespace SecurityPresentation
