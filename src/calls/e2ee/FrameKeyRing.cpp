/*
 * Derives frame keys from key material with OpenSSL's HKDF and keeps them in a fixed ring of slots
 * behind one mutex. setKey() does the derivation first and takes the lock only to swap a shared
 * pointer, so a reader that already holds a key keeps it intact while its slot is replaced. The
 * server's trailer is swapped the same way. Both generation counters are raised inside the lock,
 * together with the pointer they stand for.
 */
#include "calls/e2ee/FrameKeyRing.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>

namespace CallE2EE {

namespace {

// The info every client of the room feeds to the derivation: 128 zero bytes.
constexpr std::size_t kDerivationInfoSize = 128;

} // namespace

FrameKey::~FrameKey() {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

// The clamp runs before m_slots is sized, which relies on m_options being declared first. A ring
// size of 0 becomes 1 and 1000 becomes 256, so slot 0, the first current slot, exists in every
// ring.
FrameKeyRing::FrameKeyRing(FrameKeyRingOptions options)
    : m_options([&] {
        options.ringSize = std::clamp(options.ringSize, 1, 256);
        return std::move(options);
    }())
    , m_slots(static_cast<std::size_t>(m_options.ringSize)) {}

bool FrameKeyRing::setKey(std::span<const std::uint8_t> material, std::optional<int> index) {
    if (material.empty()) {
        return false;
    }
    if (index && (*index < 0 || *index >= m_options.ringSize)) {
        return false;
    }
    auto derived = deriveKey(material, m_options.ratchetSalt);
    if (!derived) {
        return false;
    }
    auto key = std::make_shared<FrameKey>();
    key->bytes = *derived;
    // The assignment copied the key, and destroying the optional would leave its bytes in memory,
    // so they are wiped by hand.
    OPENSSL_cleanse(derived->data(), derived->size());
    {
        const std::lock_guard lock(m_mutex);
        // Read under the lock, so the default is the slot current at the swap: with slot 3
        // current, a call without an index replaces the key in slot 3.
        const int slot = index.value_or(m_currentIndex);
        m_slots[static_cast<std::size_t>(slot)] = std::move(key);
        m_currentIndex = slot;
        m_generation.fetch_add(1, std::memory_order_acq_rel);
    }
    m_hasAnyKey.store(true, std::memory_order_release);
    return true;
}

int FrameKeyRing::currentIndex() const {
    const std::lock_guard lock(m_mutex);
    return m_currentIndex;
}

std::shared_ptr<const FrameKey> FrameKeyRing::key(int index) const {
    if (index < 0 || index >= m_options.ringSize) {
        return nullptr;
    }
    const std::lock_guard lock(m_mutex);
    return m_slots[static_cast<std::size_t>(index)];
}

void FrameKeyRing::setServerFrameTrailer(std::span<const std::uint8_t> trailer) {
    auto next = std::make_shared<const std::vector<std::uint8_t>>(trailer.begin(), trailer.end());
    const std::lock_guard lock(m_mutex);
    m_serverTrailer = std::move(next);
    m_serverTrailerGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::shared_ptr<const std::vector<std::uint8_t>> FrameKeyRing::serverFrameTrailer() const {
    const std::lock_guard lock(m_mutex);
    return m_serverTrailer;
}

std::optional<std::array<std::uint8_t, kFrameKeySize>>
FrameKeyRing::deriveKey(std::span<const std::uint8_t> material, std::string_view salt) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
    if (kdf == nullptr) {
        return std::nullopt;
    }
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context keeps its own reference to the algorithm, so this one is released before the
    // null check and leaks on neither path.
    EVP_KDF_free(kdf);
    if (ctx == nullptr) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kDerivationInfoSize> info{};
    char digest[] = "SHA256";
    // The length 0 makes OpenSSL measure the digest name itself. The other entries point into the
    // caller's buffers, which must stay alive until the derivation returns.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(material.data()),
                                          material.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::array<std::uint8_t, kFrameKeySize> out{};
    const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

} // namespace CallE2EE
