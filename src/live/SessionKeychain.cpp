/*
 * Keeps the session token in the system keychain, turning the keychain's statuses into a value, an
 * absence or a thrown LiveError. Reading, saving and removing share one service and the identity's
 * account, so they address the same item; recovery looks at the legacy item under its own names.
 */
#include "live/SessionKeychain.h"

#include "platform/Keychain.h"

#include <QStringDecoder>

namespace {
const QString kService = QStringLiteral("velarinwire.macos.mobile-session.v2");
const QString kLegacyService = QStringLiteral("velarinwire.macos.mobile-session");
const QString kLegacyAccount = QStringLiteral("current");

using Status = Keychain::Status;
using Operation = SessionCredentialStore::Operation;

// The bytes as text only when they are valid UTF-8; a byte-order mark is kept like any character.
std::optional<QString> utf8Text(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error instead of holding it back for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() converts only when its result becomes a QString, so hasError() must come after this
    // line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}
} // namespace

SessionKeychain::SessionKeychain(SessionStorageIdentity identity, std::shared_ptr<Keychain> keychain)
    : m_identity(std::move(identity))
    , m_keychain(std::move(keychain)) {}

SessionKeychain::~SessionKeychain() = default;

std::optional<QString> SessionKeychain::read() {
    const Keychain::Found found =
        m_keychain->find(kService, m_identity.keychainAccount(), Keychain::Interaction::Allowed);
    if (found.status == Status::ItemNotFound) {
        return std::nullopt;
    }
    if (found.status != Status::Success || !found.data) {
        throw sessionCredentialFailure(Operation::Read);
    }
    // An empty stored token comes back as an empty string, not as absent.
    std::optional<QString> text = utf8Text(*found.data);
    if (!text) {
        throw sessionCredentialFailure(Operation::Read);
    }
    return text;
}

LegacySessionRecovery SessionKeychain::recoverLegacyWithoutUI() {
    // A tab with a profile must not pick up the session of the earlier single account.
    if (!m_identity.isLegacy()) {
        return LegacySessionRecovery::none();
    }
    const Keychain::Found found =
        m_keychain->find(kLegacyService, kLegacyAccount, Keychain::Interaction::NotAllowed);
    switch (found.status) {
    case Status::Success:
        if (found.data) {
            std::optional<QString> text = utf8Text(*found.data);
            // An empty legacy token would sign nobody in; it is a broken item, not a session.
            if (text && !text->isEmpty()) {
                return LegacySessionRecovery::withToken(std::move(*text));
            }
        }
        // Reached with missing data, invalid UTF-8 or an empty token; all three end in the throw
        // below.
        break;
    case Status::ItemNotFound:
        return LegacySessionRecovery::none();
    case Status::InteractionNotAllowed:
    // Both statuses mean an item that cannot be had without the user, so they lead to a new
    // sign-in rather than an error.
    case Status::AuthenticationFailed:
        return LegacySessionRecovery::requiresPasskey();
    case Status::Failed:
        break;
    }
    throw sessionCredentialFailure(Operation::RecoverLegacy);
}

void SessionKeychain::save(const QString& token) {
    const QString account = m_identity.keychainAccount();
    const QByteArray data = token.toUtf8();
    // Updating first replaces a stored token in place. Only ItemNotFound leads to add(); any other
    // failure goes straight to the throw.
    Status status = m_keychain->update(kService, account, data);
    if (status == Status::ItemNotFound) {
        status = m_keychain->add(kService, account, data);
    }
    if (status != Status::Success) {
        throw sessionCredentialFailure(Operation::Save);
    }
}

void SessionKeychain::remove() {
    const Status status = m_keychain->remove(kService, m_identity.keychainAccount());
    // A missing item counts as removed, so a second call succeeds too.
    if (status != Status::Success && status != Status::ItemNotFound) {
        throw sessionCredentialFailure(Operation::Remove);
    }
}
