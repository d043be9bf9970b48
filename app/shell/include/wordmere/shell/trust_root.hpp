#pragma once

// The trust root the module system starts from: the root's Ed25519 public key, the first trust
// document and the root's signature over it, as the build compiled them in (base64 texts). The
// root signs only trust documents; the document names the release key that signs modules and
// catalogs. Tests and other builds hand in roots of their own.

#include <string>

namespace wordmere::shell {

struct TrustRootTexts {
    std::string root_key;   // base64 of 32 key bytes
    std::string document;   // base64 of the compact JSON trust document
    std::string signature;  // base64 of the 64-byte signature
};

// The texts this build carries.
TrustRootTexts builtin_trust_root();

}  // namespace wordmere::shell
