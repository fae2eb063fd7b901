#include "platform/UserPresence.h"

namespace {
// The platform code for "biometry not available".
constexpr int kBiometryNotAvailable = -6;
} // namespace

void UnavailableUserPresence::confirm(const QString&) {
    throw LocalAuthenticationError(kBiometryNotAvailable, QStringLiteral("Биометрия недоступна."));
}
