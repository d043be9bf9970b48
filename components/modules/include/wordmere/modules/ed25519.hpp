#pragma once

// Ed25519 (RFC 8032) verified strictly, as every signature of the module system is: the scalar
// half below the group order, both the key and the signature's point half canonical encodings of
// curve points outside the small-order subgroup, and the point half recomputed and compared by
// its encoding. OpenSSL checks the equation; the point rules are ours, since OpenSSL accepts
// small-order points and non-canonical key encodings.

#include <cstddef>
#include <span>
#include <string_view>

namespace wordmere::modules {

enum class PointCheck {
    ok,
    // Not the canonical encoding of a point on the curve.
    not_a_point,
    // A point whose order divides 8.
    small_order,
};

PointCheck check_ed25519_point(std::span<const std::byte> encoding);

// False for a key or signature of the wrong length and for every rule above.
bool ed25519_verify_strict(std::span<const std::byte> public_key, std::string_view message,
                           std::span<const std::byte> signature);

}  // namespace wordmere::modules
