/*
 * Seals and opens media frames with OpenSSL, using keys taken from a FrameKeyRing. A cryptor holds
 * one CipherSlot for sealing and one for opening, and prepare() keys a slot again only when the
 * key index or the ring's generation differs. encrypt() writes the trailer fields into the output
 * before it runs the cipher, and decrypt() finds them again by counting back from the end of the
 * frame. Empty frames, and frames that arrive while the ring has no key, return before the cipher
 * is touched. Both directions report through moveTo(), so they share one state.
 */
#include "calls/e2ee/FrameCryptor.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace CallE2EE {

namespace {

std::uint32_t randomCounterStart() {
    std::uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
        return 0;
    }
    return value;
}

// Fixes the byte order whatever the machine uses: 0x01020304 is written as 01 02 03 04.
void putBigEndian(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

} // namespace

// One direction's cipher context, keyed once per key: the key schedule is not redone per frame.
struct FrameCryptor::CipherSlot {
    CipherSlot()
        : ctx(EVP_CIPHER_CTX_new()) {}
    ~CipherSlot() { EVP_CIPHER_CTX_free(ctx); }
    CipherSlot(const CipherSlot&) = delete;
    CipherSlot& operator=(const CipherSlot&) = delete;

    // Keys the context for `index` unless it already holds that slot's key of this generation.
    bool prepare(const FrameKeyRing& ring, int index, bool sealing) {
        // Read before the key. Should the ring change in between, the slot records the older
        // generation and is keyed again on the next frame, rather than keeping an old key under a
        // new number.
        const std::uint64_t generation = ring.generation();
        if (key && index == keyIndex && generation == keyGeneration) {
            return true;
        }
        std::shared_ptr<const FrameKey> next = ring.key(index);
        // Covers an index without a key and a context that could not be allocated. Dropping the
        // held key stops the shortcut above from accepting this slot next time.
        if (!next || ctx == nullptr) {
            key.reset();
            return false;
        }
        // Only the key is set here; the null IV is supplied later, once for each frame.
        const int ok =
            sealing ? EVP_EncryptInit_ex2(ctx, EVP_aes_128_gcm(), next->bytes.data(), nullptr, nullptr)
                    : EVP_DecryptInit_ex2(ctx, EVP_aes_128_gcm(), next->bytes.data(), nullptr, nullptr);
        if (ok != 1) {
            key.reset();
            return false;
        }
        key = std::move(next);
        keyIndex = index;
        keyGeneration = generation;
        return true;
    }

    EVP_CIPHER_CTX* ctx;
    // Null means the context is not usable as keyed and must go through prepare() in full.
    std::shared_ptr<const FrameKey> key;
    int keyIndex = -1;
    std::uint64_t keyGeneration = 0;
};

FrameCryptor::FrameCryptor(std::shared_ptr<const FrameKeyRing> ring, StateHandler onState)
    : m_ring(std::move(ring))
    , m_onState(std::move(onState))
    , m_sealer(std::make_unique<CipherSlot>())
    , m_opener(std::make_unique<CipherSlot>())
    , m_counter(randomCounterStart()) {}

FrameCryptor::~FrameCryptor() = default;

FrameResult FrameCryptor::encrypt(FrameKind kind, std::uint32_t ssrc, std::uint32_t timestamp,
                                  std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out) {
    out.clear();
    if (frame.empty()) {
        // Passes as it is and proves nothing about the key: no state change.
        return FrameResult::Passed;
    }
    // No key at all is treated as start-up and stays silent, while a ring that has keys but none
    // at the current index reports MissingKey.
    if (!m_ring->hasAnyKey()) {
        return FrameResult::DroppedBeforeKey;
    }
    const int index = m_ring->currentIndex();
    if (!m_sealer->prepare(*m_ring, index, true)) {
        return fail(FrameCryptorState::MissingKey);
    }
    // A frame shorter than its clear header is left wholly readable: a 2-byte delta frame gives
    // header 2 and body 0. It is still authenticated.
    const std::size_t header = std::min(clearHeaderSize(kind), frame.size());
    const std::size_t body = frame.size() - header;
    // A 100-byte delta frame has header 3 and body 97 and grows to 130 bytes: tag at 100, IV at
    // 116, length byte at 128 and key index at 129.
    out.resize(frame.size() + kFrameOverhead);
    std::uint8_t* const data = out.data();
    std::uint8_t* const iv = data + frame.size() + kFrameTagSize;
    putBigEndian(iv, ssrc);
    putBigEndian(iv + 4, timestamp);
    // Relaxed order is enough, since only the uniqueness of each step counts and no other data
    // depends on it.
    putBigEndian(iv + 8, m_counter.fetch_add(1, std::memory_order_relaxed));
    data[out.size() - 2] = static_cast<std::uint8_t>(kFrameIVSize);
    data[out.size() - 1] = static_cast<std::uint8_t>(index);
    if (header > 0) {
        std::memcpy(data, frame.data(), header);
    }

    EVP_CIPHER_CTX* const ctx = m_sealer->ctx;
    int written = 0;
    int finalWritten = 0;
    // The order is fixed by GCM: IV, associated data, body, final, then the tag, which exists only
    // after the final call. A null output pointer marks the header as associated data. Any failure
    // skips the remaining steps.
    const bool ok =
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr) == 1 &&
        (header == 0 || EVP_EncryptUpdate(ctx, nullptr, &written, data, static_cast<int>(header)) == 1) &&
        (body == 0 || EVP_EncryptUpdate(ctx, data + header, &written, frame.data() + header,
                                        static_cast<int>(body)) == 1) &&
        EVP_EncryptFinal_ex(ctx, data + header + written, &finalWritten) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kFrameTagSize),
                            data + frame.size()) == 1;
    // Clears the partly written output and forgets the key, so the next frame sets the context up
    // afresh.
    if (!ok) {
        out.clear();
        m_sealer->key.reset();
        return fail(FrameCryptorState::EncryptionFailed);
    }
    moveTo(FrameCryptorState::Ok);
    return FrameResult::Passed;
}

FrameResult FrameCryptor::decrypt(FrameKind kind, std::span<const std::uint8_t> frame,
                                  std::vector<std::uint8_t>& out) {
    out.clear();
    if (frame.empty()) {
        return FrameResult::Passed;
    }
    // Before the key checks: a frame marked as clear is dropped whatever the key state, and the
    // server's blank frames arrive whenever it likes (after a mute, say).
    if (hasMagicTrailer(frame) || isServerInjected(frame)) {
        return FrameResult::DroppedUnencrypted;
    }
    if (!m_ring->hasAnyKey()) {
        return FrameResult::DroppedBeforeKey;
    }
    // Checking the size first keeps the read of the length byte in bounds. The smallest frame to
    // get past is 30 bytes, all trailer and no payload.
    if (frame.size() < kFrameOverhead || frame[frame.size() - 2] != kFrameIVSize) {
        return fail(FrameCryptorState::DecryptionFailed);
    }
    const int index = frame[frame.size() - 1];
    // The index comes from the frame and can be anything from 0 to 255, so it is checked against
    // the ring before the key lookup.
    if (index >= m_ring->ringSize()) {
        return fail(FrameCryptorState::DecryptionFailed);
    }
    if (!m_opener->prepare(*m_ring, index, false)) {
        return fail(FrameCryptorState::MissingKey);
    }
    // The reverse of encrypt(): a 130-byte frame has 100 sealed bytes, with the tag at 100 and the
    // IV at 116.
    const std::size_t sealed = frame.size() - kFrameOverhead;
    const std::size_t header = std::min(clearHeaderSize(kind), sealed);
    const std::size_t body = sealed - header;
    const std::uint8_t* const tag = frame.data() + sealed;
    const std::uint8_t* const iv = tag + kFrameTagSize;
    // OpenSSL takes the tag through a non-const pointer, so it gets a copy instead of the caller's
    // read-only frame.
    std::array<std::uint8_t, kFrameTagSize> expectedTag{};
    std::memcpy(expectedTag.data(), tag, kFrameTagSize);

    out.resize(sealed);
    std::uint8_t* const data = out.data();
    if (header > 0) {
        std::memcpy(data, frame.data(), header);
    }
    EVP_CIPHER_CTX* const ctx = m_opener->ctx;
    int written = 0;
    int finalWritten = 0;
    // The tag must be set before the final call, which does the comparison. The header is fed from
    // the received frame, so a changed header byte fails there as well.
    const bool ok = EVP_DecryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr) == 1 &&
                    (header == 0 || EVP_DecryptUpdate(ctx, nullptr, &written, frame.data(),
                                                      static_cast<int>(header)) == 1) &&
                    (body == 0 || EVP_DecryptUpdate(ctx, data + header, &written, frame.data() + header,
                                                    static_cast<int>(body)) == 1) &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kFrameTagSize),
                                        expectedTag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx, data + header + written, &finalWritten) == 1;
    // The body is decrypted into `out` before the tag is checked, which is why it has to be wiped
    // here. The slot keeps its key, so one bad frame does not force a new key setup.
    if (!ok) {
        // Nothing of an unauthenticated frame may leave.
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        out.clear();
        return fail(FrameCryptorState::DecryptionFailed);
    }
    moveTo(FrameCryptorState::Ok);
    return FrameResult::Passed;
}

bool FrameCryptor::hasMagicTrailer(std::span<const std::uint8_t> frame) const {
    // The marked form: payload | magic bytes | one byte of frame type.
    const std::string& magic = m_ring->options().unencryptedMagicBytes;
    if (magic.empty() || frame.size() < magic.size() + 1) {
        return false;
    }
    // With 4 magic bytes and a 10-byte frame the comparison covers bytes 5 to 8, and byte 9 is the
    // type.
    const std::uint8_t* const at = frame.data() + frame.size() - 1 - magic.size();
    return std::memcmp(at, magic.data(), magic.size()) == 0;
}

bool FrameCryptor::isServerInjected(std::span<const std::uint8_t> frame) {
    // The marked form: blank payload | trailer. No type byte follows.
    const std::uint64_t generation = m_ring->serverFrameTrailerGeneration();
    // The shared trailer is fetched only when its generation moves, so most frames cost one number
    // comparison. Until the number first leaves 0 there is no trailer and nothing matches.
    if (generation != m_serverTrailerGeneration) {
        m_serverTrailer = m_ring->serverFrameTrailer();
        m_serverTrailerGeneration = generation;
    }
    const std::vector<std::uint8_t>* const trailer = m_serverTrailer.get();
    if (trailer == nullptr || trailer->empty() || frame.size() < trailer->size()) {
        return false;
    }
    return std::equal(trailer->begin(), trailer->end(),
                      frame.end() - static_cast<std::ptrdiff_t>(trailer->size()));
}

FrameResult FrameCryptor::fail(FrameCryptorState state) {
    moveTo(state);
    return FrameResult::Failed;
}

void FrameCryptor::moveTo(FrameCryptorState state) {
    // The exchange stores the new state and returns the old one in a single step. A run of failed
    // frames therefore calls the handler once, and the next good frame calls it again with Ok.
    if (m_state.exchange(state, std::memory_order_acq_rel) != state && m_onState) {
        m_onState(state);
    }
}

} // namespace CallE2EE
