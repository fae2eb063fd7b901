/*
 * Wraps OpenSSL's EVP interface in functions that take Qt byte views and report library trouble as
 * a single exception type. A typical call builds a context, feeds it in slices, checks each return
 * code and hands back an owned buffer. Key material travels in SecretBytes, which zeroes its
 * storage on release, and buffers that hold secrets are zeroed on the error paths too. The state
 * shared between calls is the algorithms fetched on first use and the replaceable random source,
 * which a mutex guards. Sealing and opening use one box layout and one context builder, so a
 * change to either side has to be made on both.
 */
#include "chat/e2ee/ChatCrypto.h"

#include "chat/e2ee/ChatE2EE.h"
#include "core/OpenSslHandles.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

namespace ChatCrypto {

namespace {

// EVP takes int lengths; longer inputs go through in slices of this size.
constexpr qsizetype kMaxUpdate = 1 << 30;

using ossl::CipherCtx;
using ossl::KdfCtx;
using ossl::MdCtx;
using ossl::Pkey;
using ossl::PkeyCtx;

// Marked noreturn, so a branch that wipes a buffer and then calls this visibly ends there.
[[noreturn]] void fail() {
    throw ChatE2EE::Failure::cryptoFailure();
}

void require(bool ok) {
    if (!ok) {
        fail();
    }
}

// Hands the pointer back, so a call that allocates can be checked and wrapped in one expression. A
// raw pointer picks this overload because an exact template match beats the pointer-to-bool
// conversion of the other one; a comparison gives a bool and picks that one.
template <class T>
T require(T pointer) {
    if (!pointer) {
        fail();
    }
    return pointer;
}

// OpenSSL treats a null input pointer as "no data"/"finish" in places; an empty view may have one.
const unsigned char* bytesOf(QByteArrayView view) {
    // Static, so the address stays valid after the return. It goes along with a length of zero, so
    // the byte behind it is not part of the input.
    static const unsigned char empty = 0;
    return view.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(view.data());
}

// Non-const data() detaches a shared array first, so a write through this pointer cannot reach
// another holder of the same bytes.
unsigned char* mutableBytes(QByteArray& bytes) {
    return reinterpret_cast<unsigned char*>(bytes.data());
}

// Fetched once: a fetch per call goes through the provider's name lookup and locks every time.
// The algorithms are never freed; they live as long as the process.
const EVP_MD* sha256Algorithm() {
    // Initialising a function-local static is thread-safe and happens once. A failed fetch is kept
    // as well: the pointer stays null and later calls throw again.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, OSSL_DIGEST_NAME_SHA2_256, nullptr);
    return require(algorithm);
}

const EVP_CIPHER* chachaAlgorithm() {
    static EVP_CIPHER* const algorithm = EVP_CIPHER_fetch(nullptr, SN_chacha20_poly1305, nullptr);
    return require(algorithm);
}

EVP_KDF* hkdfAlgorithm() {
    static EVP_KDF* const algorithm = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
    return require(algorithm);
}

void digestUpdate(EVP_MD_CTX* ctx, QByteArrayView data) {
    for (qsizetype done = 0; done < data.size();) {
        // With 2^30 + 5 bytes the first step is 1073741824 and the second is 5. Empty data skips
        // the loop, which leaves the digest as it was.
        const qsizetype step = std::min(data.size() - done, kMaxUpdate);
        require(EVP_DigestUpdate(ctx, bytesOf(data.sliced(done, step)), static_cast<size_t>(step)) == 1);
        done += step;
    }
}

QByteArray digestFinal(EVP_MD_CTX* ctx) {
    // SHA-256 gives 32 bytes. The length check ties this helper to contexts that were set up with
    // that digest.
    QByteArray out(32, Qt::Uninitialized);
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(ctx, mutableBytes(out), &length) == 1 && length == 32);
    return out;
}

Pkey privateKey(int type, const SecretBytes& key) {
    // The library is told kKeySize whatever the buffer holds, so the size has to be checked before
    // the pointer is passed on.
    require(key.size() == kKeySize);
    return Pkey(require(EVP_PKEY_new_raw_private_key(type, nullptr, bytesOf(key.view()), kKeySize)));
}

// Gives an empty handle instead of throwing, so each caller decides what a bad key means:
// ed25519Verify() answers false, x25519Agree() throws.
Pkey publicKey(int type, QByteArrayView key) {
    if (key.size() != kKeySize) {
        return nullptr;
    }
    return Pkey(EVP_PKEY_new_raw_public_key(type, nullptr, bytesOf(key), kKeySize));
}

QByteArray rawPublicKey(const Pkey& key) {
    QByteArray out(kKeySize, Qt::Uninitialized);
    // Goes in as the room available and comes back as the count written.
    size_t length = kKeySize;
    require(EVP_PKEY_get_raw_public_key(key.get(), mutableBytes(out), &length) == 1 && length == kKeySize);
    return out;
}

std::mutex& randomMutex() {
    static std::mutex mutex;
    return mutex;
}

RandomSource& randomSourceSlot() {
    static RandomSource source;
    return source;
}

void fillRandom(char* out, qsizetype size) {
    // The source is copied under the lock and called after it is released. A source that itself
    // calls randomBytes() or setRandomSource() would otherwise deadlock on this mutex.
    RandomSource source;
    {
        const std::lock_guard lock(randomMutex());
        source = randomSourceSlot();
    }
    if (source) {
        // A replacement source gets the whole size in one call; the slicing below is for
        // RAND_bytes, whose length is an int.
        source(out, size);
        return;
    }
    for (qsizetype done = 0; done < size;) {
        const qsizetype step = std::min(size - done, kMaxUpdate);
        require(RAND_bytes(reinterpret_cast<unsigned char*>(out + done), static_cast<int>(step)) == 1);
        done += step;
    }
}

CipherCtx chachaContext(const SecretBytes& key, QByteArrayView nonce, bool encrypt) {
    // OpenSSL gets bare pointers and reads a fixed number of bytes from each, so both sizes must
    // be right before the init call.
    require(key.size() == kKeySize && nonce.size() == kNonceSize);
    CipherCtx ctx(require(EVP_CIPHER_CTX_new()));
    // 12 bytes is the cipher's default nonce length, so key and nonce go in with the cipher.
    require(EVP_CipherInit_ex2(ctx.get(), chachaAlgorithm(), bytesOf(key.view()), bytesOf(nonce),
                               encrypt ? 1 : 0, nullptr) == 1);
    return ctx;
}

// Feeds `in` through the cipher; with `out` null it is associated data. Empty input is skipped:
// the AEAD treats an update without input as the end of the message.
bool cipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, QByteArrayView in) {
    // This cipher gives out as many bytes as it takes in, so one offset serves both input and
    // output, and a differing count is an error. The result is a bool rather than a throw because
    // openInto() has to wipe its output before it reports failure.
    for (qsizetype done = 0; done < in.size();) {
        const qsizetype step = std::min(in.size() - done, kMaxUpdate);
        int written = 0;
        if (EVP_CipherUpdate(ctx, out ? out + done : nullptr, &written, bytesOf(in.sliced(done, step)),
                             static_cast<int>(step)) != 1 ||
            (out && written != step)) {
            return false;
        }
        done += step;
    }
    return true;
}

} // namespace

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    // Assigning an object to itself must skip the wipe, which would destroy the bytes about to be
    // copied.
    if (this != &other) {
        wipe();
        // Building from pointer and size makes a separate buffer. Plain assignment would share it,
        // and wipe() would then detach and clear a fresh copy while the real bytes stayed in
        // memory.
        m_bytes = QByteArray(other.m_bytes.constData(), other.m_bytes.size());
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        // Leaves the source empty whatever QByteArray's own move puts there, so its later wipe has
        // nothing to do.
        other.m_bytes = QByteArray();
    }
    return *this;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
    // The size test comes first because CRYPTO_memcmp reads a.size() bytes from both sides. Its
    // running time depends on the length and not on where the first difference lies.
    return a.size() == b.size() && CRYPTO_memcmp(a.m_bytes.constData(), b.m_bytes.constData(), a.size()) == 0;
}

void SecretBytes::wipe() {
    // Every constructor detaches, so these bytes are ours alone and data() does not copy them.
    if (!m_bytes.isEmpty()) {
        // A plain memset just before the release could be optimised away; OPENSSL_cleanse is made
        // to survive that.
        OPENSSL_cleanse(m_bytes.data(), static_cast<size_t>(m_bytes.size()));
    }
    m_bytes = QByteArray();
}

// The swap happens under the lock, so the returned source is exactly the one replaced and can be
// passed back in to restore it. An empty function selects RAND_bytes again.
RandomSource setRandomSource(RandomSource source) {
    const std::lock_guard lock(randomMutex());
    return std::exchange(randomSourceSlot(), std::move(source));
}

// The result is an ordinary array that is not wiped on release, which is enough for nonces and
// ids; keys come from randomSecret().
QByteArray randomBytes(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    fillRandom(out.data(), size);
    return out;
}

SecretBytes randomSecret(qsizetype size) {
    QByteArray out(size, '\0');
    // A source may throw after filling part of the buffer, and no SecretBytes owns those bytes
    // yet, so they are wiped here.
    try {
        fillRandom(out.data(), size);
    } catch (...) {
        OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
        throw;
    }
    // Moved in while this is the sole holder, so the detach in the constructor makes no second
    // copy of the secret.
    return SecretBytes(std::move(out));
}

QByteArray sha256(QByteArrayView data) {
    MdCtx ctx(require(EVP_MD_CTX_new()));
    require(EVP_DigestInit_ex2(ctx.get(), sha256Algorithm(), nullptr) == 1);
    digestUpdate(ctx.get(), data);
    return digestFinal(ctx.get());
}

// Keeps the OpenSSL handle out of the header. The flag is what turns a second finish(), or an
// update() after it, into a failure.
struct Sha256::Context {
    MdCtx ctx;
    bool finished = false;
};

// The context is initialised here, so finish() without a single update() gives the digest of empty
// input.
Sha256::Sha256()
    : m_context(std::make_unique<Context>()) {
    m_context->ctx.reset(require(EVP_MD_CTX_new()));
    require(EVP_DigestInit_ex2(m_context->ctx.get(), sha256Algorithm(), nullptr) == 1);
}

// Destructor and moves are defaulted here because unique_ptr needs the complete Context type to
// delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(QByteArrayView data) {
    // The pointer is null in a hasher that has been moved from, so using one throws instead of
    // dereferencing null.
    require(m_context && !m_context->finished);
    digestUpdate(m_context->ctx.get(), data);
}

QByteArray Sha256::finish() {
    require(m_context && !m_context->finished);
    // Set before the final step, so the hasher counts as used up even when that step throws.
    m_context->finished = true;
    return digestFinal(m_context->ctx.get());
}

QByteArray ed25519PublicKey(const SecretBytes& seed) {
    // Loading the seed as a private key makes the library derive the public half, which is then
    // read back.
    return rawPublicKey(privateKey(EVP_PKEY_ED25519, seed));
}

QByteArray ed25519Sign(const SecretBytes& seed, QByteArrayView message) {
    const Pkey key = privateKey(EVP_PKEY_ED25519, seed);
    MdCtx ctx(require(EVP_MD_CTX_new()));
    // The digest argument is null because Ed25519 does its own hashing. It also needs the whole
    // message at once, hence the one-shot EVP_DigestSign below in place of sliced updates.
    require(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1);
    QByteArray signature(kSignatureSize, Qt::Uninitialized);
    size_t length = kSignatureSize;
    require(EVP_DigestSign(ctx.get(), mutableBytes(signature), &length, bytesOf(message),
                           static_cast<size_t>(message.size())) == 1 &&
            length == kSignatureSize);
    return signature;
}

// Wrong sizes, an unloadable key, a failed context and a signature that does not match all come
// out as false; none of these throws.
bool ed25519Verify(QByteArrayView publicKeyBytes, QByteArrayView message, QByteArrayView signature) {
    if (signature.size() != kSignatureSize) {
        return false;
    }
    const Pkey key = publicKey(EVP_PKEY_ED25519, publicKeyBytes);
    if (!key) {
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Compared with 1 because the call can also return a negative error code, which would count as
    // true in a plain test.
    return EVP_DigestVerify(ctx.get(), bytesOf(signature), kSignatureSize, bytesOf(message),
                            static_cast<size_t>(message.size())) == 1;
}

QByteArray x25519PublicKey(const SecretBytes& privateKeyBytes) {
    return rawPublicKey(privateKey(EVP_PKEY_X25519, privateKeyBytes));
}

bool isX25519PublicKey(QByteArrayView publicKeyBytes) {
    return publicKey(EVP_PKEY_X25519, publicKeyBytes) != nullptr;
}

namespace {

// Private and public part together: the key manager takes the public key as given instead of
// deriving it from the private one.
Pkey x25519KeyPair(const SecretBytes& privateKeyBytes, QByteArrayView publicKeyBytes) {
    // The parameters below claim kKeySize bytes for each key, so both lengths must hold first.
    require(privateKeyBytes.size() == kKeySize && publicKeyBytes.size() == kKeySize);
    PkeyCtx ctx(require(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr)));
    require(EVP_PKEY_fromdata_init(ctx.get()) == 1);
    // These entries store pointers, not copies: both key buffers must stay alive until
    // EVP_PKEY_fromdata returns. The end entry stops the library's walk through the array.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY,
                                          const_cast<unsigned char*>(bytesOf(privateKeyBytes.view())),
                                          static_cast<size_t>(kKeySize)),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<unsigned char*>(bytesOf(publicKeyBytes)),
                                          static_cast<size_t>(kKeySize)),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    require(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, const_cast<OSSL_PARAM*>(params)) == 1);
    return Pkey(require(key));
}

// Common end of both x25519SharedSecret() overloads, which differ in how they load the own key. A
// peer key of the wrong length throws here.
SecretBytes x25519Agree(const Pkey& own, QByteArrayView peerPublicKey) {
    const Pkey peer = publicKey(EVP_PKEY_X25519, peerPublicKey);
    require(peer != nullptr);
    PkeyCtx ctx(require(EVP_PKEY_CTX_new(own.get(), nullptr)));
    require(EVP_PKEY_derive_init(ctx.get()) == 1);
    require(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1);
    QByteArray secret(kKeySize, '\0');
    size_t length = kKeySize;
    // The library refuses an all-zero result, which is what a low-order peer key gives.
    if (EVP_PKEY_derive(ctx.get(), mutableBytes(secret), &length) != 1 || length != kKeySize) {
        OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
        fail();
    }
    return SecretBytes(std::move(secret));
}

} // namespace

SecretBytes x25519SharedSecret(const SecretBytes& privateKeyBytes, QByteArrayView peerPublicKey) {
    return x25519Agree(privateKey(EVP_PKEY_X25519, privateKeyBytes), peerPublicKey);
}

SecretBytes x25519SharedSecret(const SecretBytes& privateKeyBytes, QByteArrayView ownPublicKey,
                               QByteArrayView peerPublicKey) {
    return x25519Agree(x25519KeyPair(privateKeyBytes, ownPublicKey), peerPublicKey);
}

SecretBytes hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, qsizetype length) {
    // RFC 5869 allows at most 255 blocks of output.
    require(length >= 0 && length <= 255 * 32);
    // Nothing to derive, so this returns before the library is involved. The upper limit above
    // works out at 8160 bytes.
    if (length == 0) {
        return SecretBytes();
    }
    const KdfCtx ctx(require(EVP_KDF_CTX_new(hkdfAlgorithm())));
    // Writable arrays and variables, since the parameter builders take non-const pointers. They
    // must outlive the derive call, which reads through those pointers.
    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    int mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
    // Room for the fullest case: digest, mode, key, salt, info and the end marker. Another
    // parameter needs a bigger array.
    OSSL_PARAM params[6];
    OSSL_PARAM* p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    *p++ = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    *p++ =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(bytesOf(inputKey)),
                                          static_cast<size_t>(inputKey.size()));
    // An absent salt is the same as an empty one: HashLen zero bytes as the HMAC key.
    if (!salt.isEmpty()) {
        *p++ = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(bytesOf(salt)), static_cast<size_t>(salt.size()));
    }
    // HKDF treats missing info like empty info, so leaving it out does not change the output.
    if (!info.isEmpty()) {
        *p++ = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(bytesOf(info)), static_cast<size_t>(info.size()));
    }
    *p = OSSL_PARAM_construct_end();
    QByteArray out(length, '\0');
    if (EVP_KDF_derive(ctx.get(), mutableBytes(out), static_cast<size_t>(length), params) != 1) {
        OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
        fail();
    }
    return SecretBytes(std::move(out));
}

QByteArray seal(const SecretBytes& key, QByteArrayView nonce, QByteArrayView plaintext,
                QByteArrayView associatedData) {
    // Has to precede the nonce copy: it throws on a nonce that is not 12 bytes, and the copy
    // relies on that size to stay inside its slot.
    const CipherCtx ctx = chachaContext(key, nonce, true);
    // A 100-byte plaintext makes a 128-byte box: nonce at 0, ciphertext at 12, tag at 112.
    QByteArray box(kNonceSize + plaintext.size() + kTagSize, Qt::Uninitialized);
    unsigned char* out = mutableBytes(box);
    std::copy(nonce.begin(), nonce.end(), box.begin());
    // Associated data must go in before the plaintext. It is authenticated but not stored in the
    // box, so opening needs the same bytes again.
    require(cipherUpdate(ctx.get(), nullptr, associatedData));
    require(cipherUpdate(ctx.get(), out + kNonceSize, plaintext));
    int finalLength = 0;
    require(EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + plaintext.size(), &finalLength) == 1 &&
            finalLength == 0);
    // The tag exists once the final step has run, so this cannot move above it.
    require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize,
                                out + kNonceSize + plaintext.size()) == 1);
    return box;
}

QByteArray seal(const SecretBytes& key, QByteArrayView plaintext, QByteArrayView associatedData) {
    // A nonce must not repeat under one key, so each call draws a new one. The temporary array
    // lives until the inner seal() returns.
    return seal(key, randomBytes(kNonceSize), plaintext, associatedData);
}

std::optional<QByteArray> open(const SecretBytes& key, QByteArrayView box, QByteArrayView associatedData) {
    require(key.size() == kKeySize);
    // Checked before the subtraction below, which would go negative. A 28-byte box is the shortest
    // accepted and opens to an empty plaintext.
    if (box.size() < kNonceSize + kTagSize) {
        return std::nullopt;
    }
    QByteArray plaintext(box.size() - kNonceSize - kTagSize, Qt::Uninitialized);
    if (!openInto(key, box, associatedData, plaintext.data())) {
        return std::nullopt;
    }
    return plaintext;
}

// Caller mistakes, such as a wrong key size or a null buffer for a non-empty ciphertext, throw; a
// bad box returns false. Decrypted bytes reach the buffer before the tag is checked, so its
// content means nothing until this returns true.
bool openInto(const SecretBytes& key, QByteArrayView box, QByteArrayView associatedData, char* plaintext) {
    require(key.size() == kKeySize);
    if (box.size() < kNonceSize + kTagSize) {
        return false;
    }
    const QByteArrayView nonce = box.first(kNonceSize);
    const QByteArrayView ciphertext = box.sliced(kNonceSize, box.size() - kNonceSize - kTagSize);
    require(plaintext != nullptr || ciphertext.isEmpty());
    // A local copy, because the control call takes a non-const pointer and the box is a read-only
    // view.
    unsigned char tag[kTagSize];
    std::copy(box.end() - kTagSize, box.end(), tag);
    const CipherCtx ctx = chachaContext(key, nonce, false);
    require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1);
    // The final step writes nothing for this cipher but wants somewhere to point at.
    unsigned char scratch = 0;
    // With a null plaintext the ciphertext is empty, as required above. A null output would also
    // mean associated data to cipherUpdate().
    auto* out = plaintext ? reinterpret_cast<unsigned char*>(plaintext) : &scratch;
    int finalLength = 0;
    // The order is fixed: associated data, ciphertext, then the final step, which compares the tag
    // set above.
    if (!cipherUpdate(ctx.get(), nullptr, associatedData) || !cipherUpdate(ctx.get(), out, ciphertext) ||
        EVP_DecryptFinal_ex(ctx.get(), out + ciphertext.size(), &finalLength) != 1) {
        // Unauthenticated bytes never leave this function.
        if (!ciphertext.isEmpty()) {
            // Clears the full plaintext length even if decryption stopped partway. A non-empty
            // ciphertext guarantees that the pointer is not null.
            OPENSSL_cleanse(plaintext, static_cast<size_t>(ciphertext.size()));
        }
        return false;
    }
    return true;
}

} // namespace ChatCrypto
