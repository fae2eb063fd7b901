#include "live/SecureDeviceKey.h"

#include "core/Errors.h"
#include "core/PlatformWording.h"
#include "core/Utf8Text.h"

#include <QDir>
#include <QFile>

namespace {
constexpr qsizetype kChallengeSize = 32;

bool isStandardBase64(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'/' || c == u'=';
}
} // namespace

std::optional<QByteArray> dataFromBase64URL(QStringView text) {
    QByteArray standard;
    standard.reserve(text.size() + 3);
    for (const QChar c : text) {
        char16_t u = c.unicode();
        if (u == u'-') {
            u = u'+';
        } else if (u == u'_') {
            u = u'/';
        }
        if (!isStandardBase64(u)) {
            return std::nullopt;
        }
        standard.append(char(u));
    }
    while (standard.size() % 4 != 0) {
        standard.append('=');
    }
    // With the length a multiple of four, the strict decoder refuses "=" anywhere but in the last
    // two places, which is what leaves only well-formed padding through.
    auto decoded = QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(decoded.decoded);
}

SecureDeviceKey::SecureDeviceKey(std::optional<QUuid> profileID, QString keyFolder, UserPresence& presence)
    : m_storageIdentity(std::move(profileID))
    , m_keyFolder(std::move(keyFolder))
    , m_presence(presence) {}

QString SecureDeviceKey::keyPath() const {
    return QDir(m_keyFolder).filePath(m_storageIdentity.deviceKeyFilename());
}

bool SecureDeviceKey::exists() const {
    return false;
}

// Without an enclave no key can be made, so no sign-in should try to make one.
bool SecureDeviceKey::biometryAvailable() const {
    return false;
}

bool SecureDeviceKey::createIfNeeded() {
    throw LiveError(PlatformWording::text(PlatformWording::Phrase::DeviceKeyUnavailable));
}

void SecureDeviceKey::discard() noexcept {
    QFile::remove(keyPath());
}

QString SecureDeviceKey::publicKeyBase64URL() const {
    throw LiveError(PlatformWording::text(PlatformWording::Phrase::DeviceKeyMissing));
}

QCoro::Task<QString> SecureDeviceKey::sign(QString challenge, QString) {
    // A malformed challenge is the service's fault and is reported as such, before anything else.
    const std::optional<QByteArray> bytes = dataFromBase64URL(challenge);
    if (!bytes || bytes->size() != kChallengeSize) {
        throw LiveError(text("Сервер вернул некорректный запрос подписи."));
    }
    throw LiveError(PlatformWording::text(PlatformWording::Phrase::DeviceKeyMissing));
    co_return QString();
}
