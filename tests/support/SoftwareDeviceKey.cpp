/*
 * Keeps a P-256 private key in a file, encrypted under a random key that lives only in a
 * SoftwareEnclave object. createIfNeeded generates the key, wraps its DER form and writes the
 * file; the existence check, the public key and signing all go through load, which reads, unwraps
 * and parses that file again, so no parsed key outlives a call. Plain DER bytes are wiped once
 * they have been wrapped or parsed. Signing asks for user presence after the key has loaded and
 * before it is used.
 */
#include "support/SoftwareDeviceKey.h"

#include "core/OpenSslHandles.h"
#include "core/PlatformWording.h"
#include "core/Utf8Text.h"
#include "dev/service/DeviceSignature.h"
#include "live/PKCEChallenge.h"
#include "live/SecureDeviceKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace {

constexpr int kWrappingKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr qsizetype kPublicKeySize = 65;
constexpr qsizetype kChallengeSize = 32;
// Fed to the cipher as associated data: it is authenticated but not stored in the blob. wrap and
// unwrap must use the same bytes, or the tag check fails for every blob.
constexpr QByteArrayView kWrapLabel = "velarin software enclave v1";

using ossl::CipherCtx;
using ossl::MdCtx;
using ossl::Pkey;
using ossl::PkeyCtx;

const unsigned char* bytesOf(QByteArrayView view) {
    return reinterpret_cast<const unsigned char*>(view.data());
}

unsigned char* mutableBytes(QByteArray& bytes) {
    return reinterpret_cast<unsigned char*>(bytes.data());
}

// OPENSSL_cleanse overwrites the bytes in a way the optimizer may not drop; clear() alone would
// release them unchanged. data() detaches a shared array, so the caller must hold the only
// reference, or just a fresh copy gets wiped.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
    bytes.clear();
}

// Crypto failures of a test double are faults of the test machine, not outcomes to model.
void require(bool ok) {
    if (!ok) {
        throw std::runtime_error("software device key: OpenSSL failure");
    }
}

// OpenSSL reports the curve as "prime256v1" even for a key generated under the name "P-256", so
// the comparison uses that name. A key of another type or curve gives false.
bool isP256(const EVP_PKEY* key) {
    char group[64] = {};
    size_t length = 0;
    return EVP_PKEY_is_a(key, "EC") &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) ==
               1 &&
           QByteArrayView(group, qsizetype(length)) == "prime256v1";
}

// Returns an empty array when OpenSSL can't supply the point or it doesn't fit in 65 bytes; the
// caller has to check the size.
QByteArray publicKeyX963(const EVP_PKEY* key) {
    QByteArray out(kPublicKeySize, Qt::Uninitialized);
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, mutableBytes(out),
                                        size_t(out.size()), &length) != 1) {
        return {};
    }
    out.truncate(qsizetype(length));
    return out;
}

QByteArray privateKeyDer(const EVP_PKEY* key) {
    // The call with a null output only measures the encoding, so the buffer can be allocated to
    // the exact size.
    const int length = i2d_PrivateKey(key, nullptr);
    require(length > 0);
    QByteArray out(length, Qt::Uninitialized);
    // i2d_PrivateKey moves the pointer it is given past the written bytes, so it gets a separate
    // cursor.
    unsigned char* cursor = mutableBytes(out);
    require(i2d_PrivateKey(key, &cursor) == length);
    return out;
}

// Returns null for bytes that don't parse and for keys on another curve, so load can report both
// as damaged instead of throwing.
Pkey privateKeyFromDer(const QByteArray& der) {
    const unsigned char* cursor = bytesOf(der);
    Pkey key(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, long(der.size())));
    if (!key || !isP256(key.get())) {
        return nullptr;
    }
    return key;
}

QByteArray signDer(EVP_PKEY* key, QByteArrayView message) {
    MdCtx ctx(EVP_MD_CTX_new());
    require(ctx && EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1);
    size_t length = 0;
    // With no output buffer this yields the maximum signature size. The DER form of an ECDSA
    // signature varies in length, so the second call sets the real length and the array is cut to
    // it.
    require(EVP_DigestSign(ctx.get(), nullptr, &length, bytesOf(message), size_t(message.size())) == 1);
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    require(EVP_DigestSign(ctx.get(), mutableBytes(signature), &length, bytesOf(message),
                           size_t(message.size())) == 1);
    signature.truncate(qsizetype(length));
    return signature;
}

// Creates what is missing of `path` with owner-only access; an existing folder stays as it is.
bool makeOwnerOnlyPath(const QString& path) {
    // Walks down from the root so that each folder it has to make gets the restricted mode, not
    // just the last one. For "/a/b/c" with only "/a" present, it skips "/a" and then creates
    // "/a/b" and "/a/b/c".
    const QString absolute = QDir(path).absolutePath();
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        if (QFileInfo(current).isDir()) {
            continue;
        }
        if (!QDir().mkdir(current, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace software_p256 {

// The service's own checks, so the key and its verifier can never drift apart.
bool isPublicKey(QByteArrayView x963) {
    return devservice::device_signature::isPublicKey(x963);
}

bool verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView derSignature) {
    return devservice::device_signature::verify(publicKey, message, derSignature);
}

} // namespace software_p256

// --- SoftwareEnclave ------------------------------------------------------------------------------

SoftwareEnclave::SoftwareEnclave()
    : m_wrappingKey(kWrappingKeySize, Qt::Uninitialized) {
    // Each enclave object draws its own key, so a file wrapped by an earlier object fails to
    // unwrap and load reports it as damaged.
    require(RAND_bytes(mutableBytes(m_wrappingKey), kWrappingKeySize) == 1);
}

SoftwareEnclave::~SoftwareEnclave() {
    wipe(m_wrappingKey);
}

// The blob is nonce, ciphertext, tag. The ciphertext is as long as the secret, so 100 bytes of
// secret become 12 + 100 + 16 = 128. A fresh random nonce is drawn for each call, because reusing
// one under the same key would break the encryption.
QByteArray SoftwareEnclave::wrap(QByteArrayView secret) const {
    QByteArray out(kNonceSize + secret.size() + kTagSize, Qt::Uninitialized);
    unsigned char* nonce = mutableBytes(out);
    require(RAND_bytes(nonce, kNonceSize) == 1);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order matters: the label goes in first with a null output, which marks it as associated
    // data, then the secret, and the tag can be read only after the final step.
    require(
        ctx &&
        EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, bytesOf(m_wrappingKey), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytesOf(kWrapLabel), int(kWrapLabel.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nonce + kNonceSize, &length, bytesOf(secret), int(secret.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), nonce + kNonceSize + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, nonce + kNonceSize + secret.size()) ==
            1);
    return out;
}

std::optional<QByteArray> SoftwareEnclave::unwrap(QByteArrayView blob) const {
    // A blob shorter than 28 bytes can't hold a nonce and a tag; the check also keeps sealedSize
    // from going negative. Exactly 28 bytes means an empty secret.
    if (blob.size() < kNonceSize + kTagSize) {
        return std::nullopt;
    }
    const qsizetype sealedSize = blob.size() - kNonceSize - kTagSize;
    // Copied because the control call that sets the tag takes a non-const pointer, while the blob
    // is a read-only view.
    QByteArray tag = blob.sliced(blob.size() - kTagSize).toByteArray();
    QByteArray secret(sealedSize, Qt::Uninitialized);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // The final step is what compares the tag, so the decrypted bytes mean nothing until it
    // succeeds. On failure they are wiped and not returned.
    const bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, bytesOf(m_wrappingKey),
                           bytesOf(blob)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytesOf(kWrapLabel), int(kWrapLabel.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), mutableBytes(secret), &length, bytesOf(blob) + kNonceSize,
                          int(sealedSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), mutableBytes(secret) + length, &finalLength) == 1;
    if (!ok) {
        wipe(secret);
        return std::nullopt;
    }
    return secret;
}

// --- ScriptedUserPresence -------------------------------------------------------------------------

void ScriptedUserPresence::confirm(const QString& reason) {
    // Recorded before the refusal is looked at, so refused prompts are listed too. A refusal stays
    // in force for later prompts until allow() clears it.
    reasons.append(reason);
    if (refusal) {
        throw LocalAuthenticationError(*refusal, text("Подтверждение не пройдено."));
    }
}

// --- SoftwareDeviceKey ----------------------------------------------------------------------------

struct SoftwareDeviceKey::Loaded {
    Pkey key;
};

SoftwareDeviceKey::SoftwareDeviceKey(std::optional<QUuid> profileID, QString keyFolder,
                                     std::shared_ptr<const SoftwareEnclave> enclave,
                                     std::shared_ptr<UserPresence> presence)
    : m_storageIdentity(std::move(profileID))
    , m_keyFolder(std::move(keyFolder))
    , m_enclave(std::move(enclave))
    , m_presence(std::move(presence)) {}

QString SoftwareDeviceKey::keyPath() const {
    return QDir(m_keyFolder).filePath(m_storageIdentity.deviceKeyFilename());
}

// Missing covers an unavailable enclave and a file that can't be opened; Damaged covers a blob
// that doesn't unwrap or doesn't hold a P-256 key. `into` may be null when only the state matters,
// and it is filled only on Ready.
SoftwareDeviceKey::Load SoftwareDeviceKey::load(Loaded* into) const {
    if (!m_enclave->available) {
        return Load::Missing;
    }
    QFile file(keyPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return Load::Missing;
    }
    const QByteArray blob = file.readAll();
    std::optional<QByteArray> der = m_enclave->unwrap(blob);
    if (!der) {
        return Load::Damaged;
    }
    Pkey key = privateKeyFromDer(*der);
    // Wiped before the result is checked, so the plain key bytes are cleared on the damaged path
    // as well.
    wipe(*der);
    if (!key) {
        return Load::Damaged;
    }
    if (into) {
        into->key = std::move(key);
    }
    return Load::Ready;
}

bool SoftwareDeviceKey::exists() const {
    return load(nullptr) == Load::Ready;
}

bool SoftwareDeviceKey::biometryAvailable() const {
    return m_presence->availability().available;
}

bool SoftwareDeviceKey::createIfNeeded() {
    // A damaged file counts as no key: the code goes on and replaces it with a new one.
    if (load(nullptr) == Load::Ready) {
        return false;
    }
    // load reports Missing for an unavailable enclave too, so this has to be told apart here
    // before a key is generated.
    if (!m_enclave->available) {
        throw LiveError(PlatformWording::text(PlatformWording::Phrase::DeviceKeyUnavailable));
    }
    const UserPresence::Availability availability = m_presence->availability();
    if (!availability.available) {
        if (availability.error) {
            throw *availability.error;
        }
        throw LiveError(text("Настройте Touch ID или войдите с физическим ключом безопасности."));
    }

    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    require(key != nullptr);
    QByteArray der = privateKeyDer(key.get());
    const QByteArray wrapped = m_enclave->wrap(der);
    wipe(der);

    if (!makeOwnerOnlyPath(m_keyFolder)) {
        throw LiveError(text("Не удалось создать папку ключа."));
    }
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves an
    // existing key file as it was.
    QSaveFile file(keyPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(wrapped) != wrapped.size() || !file.commit()) {
        throw LiveError(file.errorString());
    }
    if (!QFile::setPermissions(keyPath(), QFile::ReadOwner | QFile::WriteOwner)) {
        throw LiveError(text("Не удалось защитить файл ключа."));
    }
    return true;
}

void SoftwareDeviceKey::discard() noexcept {
    // The result is ignored, so discarding a key that has no file is not an error.
    QFile::remove(keyPath());
}

QString SoftwareDeviceKey::publicKeyBase64URL() const {
    Loaded loaded;
    switch (load(&loaded)) {
    case Load::Missing:
        throw LiveError(PlatformWording::text(PlatformWording::Phrase::DeviceKeyMissing));
    case Load::Damaged:
        throw LiveError(text("Ключ этого Mac повреждён или больше недоступен. Привяжите Mac заново."));
    case Load::Ready:
        break;
    }
    const QByteArray x963 = publicKeyX963(loaded.key.get());
    // The size is tested first because front() must not be called on an empty array. 0x04 is the
    // prefix of an uncompressed point, followed by two 32-byte coordinates: 1 + 32 + 32 = 65.
    if (x963.size() != kPublicKeySize || x963.front() != 0x04) {
        throw LiveError(text("Связка ключей вернула неизвестный формат ключа."));
    }
    return PKCEChallenge::base64URL(x963);
}

QCoro::Task<QString> SoftwareDeviceKey::sign(QString challenge, QString reason) {
    // The challenge and then the key are checked before the prompt, so a malformed request or an
    // unusable key fails without asking the user. A 32-byte challenge is 43 base64url characters.
    const std::optional<QByteArray> bytes = dataFromBase64URL(challenge);
    if (!bytes || bytes->size() != kChallengeSize) {
        throw LiveError(text("Сервер вернул некорректный запрос подписи."));
    }
    Loaded loaded;
    switch (load(&loaded)) {
    case Load::Missing:
        throw LiveError(PlatformWording::text(PlatformWording::Phrase::DeviceKeyMissing));
    case Load::Damaged:
        throw LiveError(text("Ключ этого Mac повреждён или больше недоступен. Привяжите Mac заново."));
    case Load::Ready:
        break;
    }
    // The owner check guards the use of the key, as the enclave's access control would.
    m_presence->confirm(reason);
    // confirm reports a refusal by throwing, so this line is reached only after it was granted.
    // signDer hashes the challenge bytes with SHA-256 itself; they are not passed as a ready
    // digest.
    co_return PKCEChallenge::base64URL(signDer(loaded.key.get(), *bytes));
}
