#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>
#include <optional>

// The chat's only door to the crypto library. Keys are raw bytes: Ed25519 and X25519 private keys
// are their 32-byte seeds, public keys 32 bytes, signatures 64 bytes. A sealed box is
// nonce(12) ‖ ciphertext ‖ tag(16). Failures of the crypto library, and keys or nonces of the wrong
// size, throw ChatE2EE::Failure::cryptoFailure().
namespace ChatCrypto {

inline constexpr qsizetype kKeySize = 32;
inline constexpr qsizetype kNonceSize = 12;
inline constexpr qsizetype kTagSize = 16;
inline constexpr qsizetype kSignatureSize = 64;

// Bytes that hold key material; overwritten with zeros when released.
class SecretBytes final {
public:
    SecretBytes() = default;
    explicit SecretBytes(QByteArray bytes)
        : m_bytes(std::move(bytes)) {
        m_bytes.detach();
    }
    SecretBytes(const SecretBytes& other)
        : m_bytes(other.m_bytes) {
        m_bytes.detach();
    }
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept
        : m_bytes(std::move(other.m_bytes)) {}
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { wipe(); }

    [[nodiscard]] QByteArrayView view() const { return m_bytes; }
    [[nodiscard]] qsizetype size() const { return m_bytes.size(); }
    [[nodiscard]] bool isEmpty() const { return m_bytes.isEmpty(); }
    // A copy the caller must treat as secret (for storage in the keychain, say).
    [[nodiscard]] QByteArray exposeCopy() const { return QByteArray(m_bytes.constData(), m_bytes.size()); }
    friend bool operator==(const SecretBytes& a, const SecretBytes& b);

private:
    void wipe();
    QByteArray m_bytes;
};

// The random source; tests replace it to pin keys and nonces. Returns the previous one.
using RandomSource = std::function<void(char* out, qsizetype size)>;
RandomSource setRandomSource(RandomSource source);
[[nodiscard]] QByteArray randomBytes(qsizetype size);
// Random bytes drawn straight into wiped storage: fresh Ed25519 seeds and X25519 private keys.
[[nodiscard]] SecretBytes randomSecret(qsizetype size);

[[nodiscard]] QByteArray sha256(QByteArrayView data);

// SHA-256 fed piece by piece: finish() gives the digest of everything fed so far, the same as
// sha256() of the pieces joined, without joining them. One message per hasher: update() or finish()
// after finish() is a crypto failure.
class Sha256 final {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(QByteArrayView data);
    [[nodiscard]] QByteArray finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Ed25519 (pure).
[[nodiscard]] QByteArray ed25519PublicKey(const SecretBytes& seed);
[[nodiscard]] QByteArray ed25519Sign(const SecretBytes& seed, QByteArrayView message);
[[nodiscard]] bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

// X25519. The shared secret of a low-order peer key (all zeros) is refused with a throw.
[[nodiscard]] QByteArray x25519PublicKey(const SecretBytes& privateKey);
// Whether the bytes load as an X25519 public key (32 bytes).
[[nodiscard]] bool isX25519PublicKey(QByteArrayView publicKey);
[[nodiscard]] SecretBytes x25519SharedSecret(const SecretBytes& privateKey, QByteArrayView peerPublicKey);
// The same secret, for a caller that already holds the public key of `privateKey`: loading the key
// with it spares recomputing it (one scalar multiplication). The agreement uses only the private
// key and the peer's, so `ownPublicKey` must match but cannot change the result; a key that is not
// 32 bytes is a crypto failure.
[[nodiscard]] SecretBytes x25519SharedSecret(const SecretBytes& privateKey, QByteArrayView ownPublicKey,
                                             QByteArrayView peerPublicKey);

// HKDF-SHA256, extract then expand.
[[nodiscard]] SecretBytes hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info,
                                     qsizetype length);

// ChaCha20-Poly1305 with a 12-byte nonce: box = nonce ‖ ciphertext ‖ tag.
[[nodiscard]] QByteArray seal(const SecretBytes& key, QByteArrayView nonce, QByteArrayView plaintext,
                              QByteArrayView associatedData);
// Seals with a fresh random nonce.
[[nodiscard]] QByteArray seal(const SecretBytes& key, QByteArrayView plaintext,
                              QByteArrayView associatedData);
// Authentication failure or a box shorter than nonce + tag gives nullopt.
[[nodiscard]] std::optional<QByteArray> open(const SecretBytes& key, QByteArrayView box,
                                             QByteArrayView associatedData);
// As open(), writing the box.size() - 28 plaintext bytes into the caller's `plaintext`, so a whole
// blob opens into one buffer. False for a box that is too short or does not authenticate; the
// bytes written are wiped then.
[[nodiscard]] bool openInto(const SecretBytes& key, QByteArrayView box, QByteArrayView associatedData,
                            char* plaintext);

} // namespace ChatCrypto
