#pragma once

// The framing shared by the update target and its seeds: the first byte chooses what the rest
// is, the same for both so that a seed reaches the step it was made for.

#include <cstdint>
#include <string_view>

namespace wordmere::fuzz {

enum class UpdateMode : std::uint8_t {
    // A release descriptor's bytes, signed with the target's key, through from_signed.
    descriptor = 0,
    // The feed's latest-version record.
    latest = 1,
    // An update address.
    url = 2,
    // A minisign public key file, NUL, a signature file, NUL, the signed data.
    minisign = 3,
};
inline constexpr std::uint8_t kUpdateModes = 4;
inline constexpr std::string_view kMinisignSeparator{"\0", 1};

}  // namespace wordmere::fuzz
