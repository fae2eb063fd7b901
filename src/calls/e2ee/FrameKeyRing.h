#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The keys of a room's frame encryption: one shared key for every participant, kept in a ring of
// numbered slots so that a frame names (in its last byte) the slot it was sealed with. A slot holds
// the AES-128 key that HKDF-SHA-256 derives from the key material with the ratchet salt and 128 zero
// bytes of info: every client of the room derives the same key from the same material and salt.
// The ring also carries the trailer by which the media server marks the blank frames it injects in
// the clear; the server names it when the room is joined, and a new join may name another.
namespace CallE2EE {

// ASCII, fixed: it enters the derivation, so every device must use the same bytes.
inline constexpr std::string_view kFrameRatchetSalt = "velarin-call-frame-salt-v1.0";
static_assert(kFrameRatchetSalt.size() == 28);
// The client default trailer that marks a frame sent in the clear (followed by one frame type byte).
inline constexpr std::string_view kUnencryptedMagicBytes = "LK-ROCKS";

inline constexpr std::size_t kFrameKeySize = 16;
inline constexpr int kDefaultKeyRingSize = 16;

struct FrameKeyRingOptions {
    std::string ratchetSalt{kFrameRatchetSalt};
    std::string unencryptedMagicBytes{kUnencryptedMagicBytes};
    // 1 to 256: the key index travels in one byte.
    int ringSize = kDefaultKeyRingSize;
};

// A derived key; wiped when the last holder lets go.
struct FrameKey {
    FrameKey() = default;
    FrameKey(const FrameKey&) = delete;
    FrameKey& operator=(const FrameKey&) = delete;
    ~FrameKey();

    std::array<std::uint8_t, kFrameKeySize> bytes{};
};

// Set from one thread, read from the media threads: slots are swapped under a lock and handed out
// as shared pointers, and generation() lets a reader keep its cached key until a slot changes.
class FrameKeyRing final {
public:
    explicit FrameKeyRing(FrameKeyRingOptions options = {});

    // Derives the key of `material` into slot `index` (the current slot when none is given) and
    // makes that slot current. False, changing nothing, for empty material, an index outside the ring
    // or a failed derivation.
    bool setKey(std::span<const std::uint8_t> material, std::optional<int> index = std::nullopt);

    [[nodiscard]] int currentIndex() const;
    [[nodiscard]] int ringSize() const { return m_options.ringSize; }
    // The key of a slot, or null when the slot is empty or outside the ring.
    [[nodiscard]] std::shared_ptr<const FrameKey> key(int index) const;
    [[nodiscard]] bool hasAnyKey() const { return m_hasAnyKey.load(std::memory_order_acquire); }
    [[nodiscard]] std::uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }
    [[nodiscard]] const FrameKeyRingOptions& options() const { return m_options; }

    // Replaces the server's trailer (empty: the server marks no frame).
    void setServerFrameTrailer(std::span<const std::uint8_t> trailer);
    // Never null.
    [[nodiscard]] std::shared_ptr<const std::vector<std::uint8_t>> serverFrameTrailer() const;
    // Moves on every setServerFrameTrailer(), so a reader re-reads the trailer only then.
    [[nodiscard]] std::uint64_t serverFrameTrailerGeneration() const {
        return m_serverTrailerGeneration.load(std::memory_order_acquire);
    }

    // The derivation alone, for known-answer tests and the benchmark.
    [[nodiscard]] static std::optional<std::array<std::uint8_t, kFrameKeySize>>
    deriveKey(std::span<const std::uint8_t> material, std::string_view salt);

private:
    const FrameKeyRingOptions m_options;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<const FrameKey>> m_slots;
    int m_currentIndex = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> m_serverTrailer =
        std::make_shared<const std::vector<std::uint8_t>>();
    // Starts above a reader's zero so that the first read happens.
    std::atomic<std::uint64_t> m_serverTrailerGeneration{1};
    std::atomic<bool> m_hasAnyKey{false};
    std::atomic<std::uint64_t> m_generation{0};
};

} // namespace CallE2EE
