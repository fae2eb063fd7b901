#pragma once

#include "chat/e2ee/ChatLabels.h"

#include <array>
#include <cstddef>
#include <string_view>

// The fixed ASCII labels of a call's media-key envelope. Each opens one frame that is signed or fed
// to key derivation, so a call statement can never pass for a chat one or for another call role.
// Every device uses the same bytes: changing one breaks calls with every other device (and the
// known-answer test). The lengths are part of the format too.
namespace CallLabels {

inline constexpr std::string_view kRouting = "velarin-call-key-routing-v1";
static_assert(kRouting.size() == 27);
inline constexpr std::string_view kAssociatedData = "velarin-call-key-aad-v1";
static_assert(kAssociatedData.size() == 23);
// Hashed into the key-derivation salt rather than framed; its value is fixed by the format.
inline constexpr std::string_view kDerivationSalt = "marlin-stump-oaken-brines-w3k";
static_assert(kDerivationSalt.size() == 29);
inline constexpr std::string_view kDerivationInfo = "velarin-call-key-hkdf-info-v1";
static_assert(kDerivationInfo.size() == 29);
inline constexpr std::string_view kMediaKey = "velarin-call-media-key-v1";
static_assert(kMediaKey.size() == 25);
inline constexpr std::string_view kSignature = "velarin-call-key-signature-v1";
static_assert(kSignature.size() == 29);
// The ratchet salt of the call's frame-key derivation: every client in the room derives the same
// frame keys from the shared media key only with the same bytes.
inline constexpr std::string_view kFrameSalt = "velarin-call-frame-salt-v1.0";
static_assert(kFrameSalt.size() == 28);

inline constexpr std::array kAll = {kRouting,  kAssociatedData, kDerivationSalt, kDerivationInfo,
                                    kMediaKey, kSignature,      kFrameSalt};

// The call labels and the chat's in one list, so the check below also keeps them apart.
inline constexpr auto kAllWithChat = [] {
    std::array<std::string_view, kAll.size() + ChatE2EE::Labels::kAll.size()> all{};
    std::size_t i = 0;
    for (const std::string_view label : kAll) {
        all[i++] = label;
    }
    for (const std::string_view label : ChatE2EE::Labels::kAll) {
        all[i++] = label;
    }
    return all;
}();
static_assert(ChatE2EE::Labels::allDistinctAscii(kAllWithChat),
              "call labels must be printable ASCII, pairwise distinct and distinct from every chat label");

} // namespace CallLabels
