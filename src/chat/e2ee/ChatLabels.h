#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <string_view>

// Every fixed ASCII label of the chat protocol, in one place. A label opens each frame that is signed,
// hashed or fed to key derivation, so a statement made for one role can never be replayed in another.
// The values are shared by every client of the service: changing one breaks compatibility with all
// other devices (and the known-answer tests). Each label's length is part of the protocol too.
namespace ChatE2EE::Labels {

// ---- device identity ----

inline constexpr std::string_view kDeviceBase = "velarin-chat-device-base-v1";
static_assert(kDeviceBase.size() == 27);
inline constexpr std::string_view kSignedPrekey = "velarin-chat-signed-prekey-v1";
static_assert(kSignedPrekey.size() == 29);
inline constexpr std::string_view kDeviceBundle = "velarin-chat-device-bundle-v1";
static_assert(kDeviceBundle.size() == 29);
inline constexpr std::string_view kDeviceAuthorization = "velarin-chat-device-authorization-v1";
static_assert(kDeviceAuthorization.size() == 36);
inline constexpr std::string_view kDeviceRevocation = "velarin-chat-device-revocation-v1";
static_assert(kDeviceRevocation.size() == 33);

// ---- registry ----

// Enters the safety number, which two users compare across devices.
inline constexpr std::string_view kRootPin = "velarin-chat-root-pin-v1";
static_assert(kRootPin.size() == 24);

// ---- pairing ----

// Enters only the comparison code both screens show while pairing.
inline constexpr std::string_view kPairingComparison = "velarin-chat-pair-sas-v1";
static_assert(kPairingComparison.size() == 24);

// ---- message plaintext ----

// None: a plaintext is canonical JSON inside the envelope's box, never a frame of its own.

// ---- envelopes ----

// Opens the encoded envelope, so a frame of another kind never decodes as one.
inline constexpr std::string_view kEnvelopeKind = "velarin-chat-envelope-v1";
static_assert(kEnvelopeKind.size() == 24);
inline constexpr std::string_view kEnvelopeSignature = "velarin-chat-envelope-signature-v1";
static_assert(kEnvelopeSignature.size() == 34);
inline constexpr std::string_view kEnvelopeInfo = "velarin-chat-envelope-info-v1";
static_assert(kEnvelopeInfo.size() == 29);
inline constexpr std::string_view kEnvelopeAssociatedData = "velarin-chat-envelope-aad-v1";
static_assert(kEnvelopeAssociatedData.size() == 28);
inline constexpr std::string_view kEnvelopeReplay = "velarin-chat-envelope-replay-v1";
static_assert(kEnvelopeReplay.size() == 31);
// Hashed into the key-derivation salt rather than framed; its value is fixed by the protocol.
inline constexpr std::string_view kEnvelopeSalt = "quill-mosses-harbor-ticket-v2";
static_assert(kEnvelopeSalt.size() == 29);

// ---- attachments ----

inline constexpr std::string_view kAttachmentChunk = "velarin-chat-blob-chunk-v1";
static_assert(kAttachmentChunk.size() == 26);

// Every label above must also be listed here, so the check below covers it. One line per area.
// clang-format off
inline constexpr std::array kAll = {
    kDeviceBase, kSignedPrekey, kDeviceBundle, kDeviceAuthorization, kDeviceRevocation,
    kRootPin,    kPairingComparison,
    kEnvelopeKind, kEnvelopeSignature, kEnvelopeInfo, kEnvelopeAssociatedData, kEnvelopeReplay, kEnvelopeSalt,
    kAttachmentChunk,
};
// clang-format on

template <std::size_t N>
constexpr bool allDistinctAscii(const std::array<std::string_view, N>& labels) {
    for (std::size_t i = 0; i < N; ++i) {
        if (labels[i].empty()) {
            return false;
        }
        for (const char c : labels[i]) {
            if (c < 0x20 || c > 0x7e) {
                return false;
            }
        }
        for (std::size_t j = i + 1; j < N; ++j) {
            if (labels[i] == labels[j]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(allDistinctAscii(kAll), "chat protocol labels must be printable ASCII and pairwise distinct");

// The label as the first part of a frame.
[[nodiscard]] inline QByteArray bytes(std::string_view label) {
    return QByteArray(label.data(), static_cast<qsizetype>(label.size()));
}

} // namespace ChatE2EE::Labels
