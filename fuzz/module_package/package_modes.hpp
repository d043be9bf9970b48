#pragma once

// The framing shared by the module package target and its seeds: the first byte chooses what the
// rest is, the same for both so that a seed reaches the step it was made for.

#include <cstdint>

namespace wordmere::fuzz {

enum class PackageMode : std::uint8_t {
    // A whole package file, verified against the target's own trust (the signature of a seed,
    // made with another run's key, fails: the container and the signature document are read).
    package = 0,
    // A module.json text, signed with the target's key and packed with the builder's payload,
    // then verified: everything past the signature.
    manifest = 1,
    // A whole package file checked entry by entry against the builder's file list, as
    // extraction does before it writes anything.
    archive = 2,
};
inline constexpr std::uint8_t kPackageModes = 3;

}  // namespace wordmere::fuzz
