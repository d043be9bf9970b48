#pragma once

// The failures of base's own that are not an operating system error: callers compare a result's
// std::error_code with these and map it to their own codes.

#include <system_error>

namespace wordmere::base {

enum class Errc {
    // Neither the kernel's random source nor the crypto library's generator gave bytes.
    random_unavailable = 1,
    // The crypto library could not set up or run a digest (no memory, no provider).
    digest_unavailable,
};

const std::error_category& base_category() noexcept;

inline std::error_code make_error_code(Errc e) noexcept {
    return {static_cast<int>(e), base_category()};
}

}  // namespace wordmere::base

template <>
struct std::is_error_code_enum<wordmere::base::Errc> : std::true_type {};
