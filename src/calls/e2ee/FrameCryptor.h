#pragma once

#include "calls/e2ee/FrameKeyRing.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// One track's frame encryption with AES-128-GCM, in the frame layout every client of the room reads:
//
//   clear header | ciphertext | tag (16) | IV (12) | IV length (1) = 12 | key index (1)
//
// The clear header (the Opus TOC byte; 10 bytes of a VP8 key frame, 3 of a delta frame) stays
// readable for the media server and is authenticated as associated data. The IV is
// SSRC (4) | RTP timestamp (4) | counter (4), the counter starting at a random value per cryptor and
// stepping once a frame, so no two frames of a track ever share an IV under one key.
//
// An empty frame (discontinuous transmission sends some in silence) passes unsealed both ways, as
// every other client of the room does: a sealed empty frame is one those clients fail to open.
namespace CallE2EE {

enum class FrameKind : std::uint8_t { Audio, VideoKey, VideoDelta };

[[nodiscard]] constexpr std::size_t clearHeaderSize(FrameKind kind) {
    switch (kind) {
    case FrameKind::Audio:
        return 1;
    case FrameKind::VideoKey:
        return 10;
    case FrameKind::VideoDelta:
        return 3;
    }
    return 0;
}

inline constexpr std::size_t kFrameTagSize = 16;
inline constexpr std::size_t kFrameIVSize = 12;
// Tag, IV, IV length byte and key index byte.
inline constexpr std::size_t kFrameOverhead = kFrameTagSize + kFrameIVSize + 2;

// The states a publication's encryption reports; KeyRatcheted is never reached without ratcheting
// but kept so the states read as the room's own.
enum class FrameCryptorState {
    New,
    Ok,
    KeyRatcheted,
    MissingKey,
    EncryptionFailed,
    DecryptionFailed,
    InternalError,
};

enum class FrameResult {
    // `out` holds the frame to pass on (empty for an empty frame, which passes as it is).
    Passed,
    // Nothing to pass on and nothing to report: no key yet, so start-up does not end the call.
    DroppedBeforeKey,
    // A frame marked as sent in the clear, by the client default trailer or by the trailer the media
    // server named when the room was joined (its blank frames): never played, since nobody vouches
    // for it, and no fault.
    DroppedUnencrypted,
    // Malformed, unknown key or not authentic (receiving), or the cipher failed (sending); the state
    // says which and was reported if it changed.
    Failed,
};

// One cryptor per track and direction. Calls on one cryptor must not overlap (the media engine
// transforms a stream's frames one at a time); the state handler runs on the calling thread,
// synchronously, only when the state changes.
class FrameCryptor final {
public:
    using StateHandler = std::function<void(FrameCryptorState)>;

    explicit FrameCryptor(std::shared_ptr<const FrameKeyRing> ring, StateHandler onState = {});
    ~FrameCryptor();
    FrameCryptor(const FrameCryptor&) = delete;
    FrameCryptor& operator=(const FrameCryptor&) = delete;

    // Seals `frame` with the ring's current key into `out` (resized; reuse it to keep its memory).
    FrameResult encrypt(FrameKind kind, std::uint32_t ssrc, std::uint32_t timestamp,
                        std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out);
    // Opens `frame` into `out`. Only Passed leaves anything meant to be played in `out`.
    FrameResult decrypt(FrameKind kind, std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out);

    [[nodiscard]] FrameCryptorState state() const { return m_state.load(std::memory_order_acquire); }

private:
    struct CipherSlot;

    FrameResult fail(FrameCryptorState state);
    void moveTo(FrameCryptorState state);
    [[nodiscard]] bool hasMagicTrailer(std::span<const std::uint8_t> frame) const;
    [[nodiscard]] bool isServerInjected(std::span<const std::uint8_t> frame);

    const std::shared_ptr<const FrameKeyRing> m_ring;
    const StateHandler m_onState;
    std::unique_ptr<CipherSlot> m_sealer;
    std::unique_ptr<CipherSlot> m_opener;
    std::atomic<std::uint32_t> m_counter;
    // The ring's server trailer as last read, refreshed when the ring's trailer generation moves.
    std::shared_ptr<const std::vector<std::uint8_t>> m_serverTrailer;
    std::uint64_t m_serverTrailerGeneration = 0;
    std::atomic<FrameCryptorState> m_state{FrameCryptorState::New};
};

} // namespace CallE2EE
