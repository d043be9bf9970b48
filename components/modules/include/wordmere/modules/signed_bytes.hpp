#pragma once

// A signed document as it was received and verified: its exact bytes and its signature's bytes.
// The registry stores such pairs and the trust state keeps the accepted ones.

#include <string>

namespace wordmere::modules {

struct SignedBytes {
    std::string bytes;
    std::string signature;
    friend bool operator==(const SignedBytes&, const SignedBytes&) = default;
};

}  // namespace wordmere::modules
