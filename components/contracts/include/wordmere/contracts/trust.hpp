#pragma once

// Signature domains, the trust document and detached signatures: which keys may sign modules,
// catalogs and Core releases, and what a signature covers.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts {

// The signed-document domains: a signature covers the domain text, one zero byte, then the
// document's bytes.
inline constexpr std::string_view kModuleDomain = "WORDMERE-MODULE/v1";
inline constexpr std::string_view kCatalogDomain = "WORDMERE-CATALOG/v1";
inline constexpr std::string_view kTrustDomain = "WORDMERE-TRUST/v1";
inline constexpr std::string_view kCoreDomain = "WORDMERE-CORE/v1";

// A release key: its Ed25519 public key (base64 text, checked by the trust store) and whether it
// signs validation builds only.
struct ReleaseKey {
    std::string public_key;
    bool validation = false;

    friend bool operator==(const ReleaseKey&, const ReleaseKey&) = default;
    friend auto describe(json::of<ReleaseKey>) {
        return json::record("ReleaseKey", json::required("public_key", &ReleaseKey::public_key),
                            json::required("validation", &ReleaseKey::validation));
    }
};

// Which signing keys the module system accepts. The readers check shape only.
struct TrustDocument {
    std::uint64_t revision = 0;
    std::map<std::string, ReleaseKey> keys;
    std::set<std::string> revoked_keys;
    std::set<std::string> revoked_artifacts;

    friend bool operator==(const TrustDocument&, const TrustDocument&) = default;

    // A trust document's bytes (the caller bounds them first): "module_json_invalid".
    static model::Result<TrustDocument> from_strict_json(std::string_view bytes);
    // A document the registry stored after its strict check: a repeated field fails, a key name
    // repeated inside `keys` keeps its later entry; only white space may follow.
    static json::Read<TrustDocument> from_registry_json(std::string_view text);

    friend auto describe(json::of<TrustDocument>) {
        using T = TrustDocument;
        return json::record("TrustDocument", json::required("revision", &T::revision),
                            json::required("keys", &T::keys),
                            json::required("revoked_keys", &T::revoked_keys),
                            json::defaulted("revoked_artifacts", &T::revoked_artifacts));
    }
};

// The small document beside a signed one that names the signing key.
struct DetachedSignature {
    std::string key_id;
    std::string signature;

    friend bool operator==(const DetachedSignature&, const DetachedSignature&) = default;

    static model::Result<DetachedSignature> from_strict_json(std::string_view bytes);

    friend auto describe(json::of<DetachedSignature>) {
        return json::record("DetachedSignature",
                            json::required("key_id", &DetachedSignature::key_id),
                            json::required("signature", &DetachedSignature::signature));
    }
};

}  // namespace wordmere::contracts
