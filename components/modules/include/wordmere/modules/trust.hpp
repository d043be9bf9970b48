#pragma once

// The trust state: which signing keys the module system accepts. It starts from the built-in
// root key, accepts trust documents signed by that root (each newer than the last; revocations
// of keys and archives only accumulate), and verifies every other signed document as a detached
// signature by a key the newest document lists. The manager keeps it under its trust mutex;
// checks that run outside it take a copy.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/contracts/trust.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/modules/signed_bytes.hpp"

namespace wordmere::modules {

using model::Result;

inline constexpr std::size_t kMaxTrustDocumentBytes = 1048576;
inline constexpr std::size_t kMaxSignatureDocumentBytes = 4096;

// A checked Ed25519 public key: 32 bytes of a curve point outside the small-order subgroup.
struct PublicKey {
    std::array<std::byte, 32> bytes{};
    friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// "invalid_public_key": the wrong length or not a point ("Некорректный публичный ключ"), or a
// point of small order ("Недопустимый публичный ключ").
Result<PublicKey> parse_public_key(std::span<const std::byte> bytes);

struct TrustState {
    // Accepted documents in the order of acceptance, each with its raw 64-byte signature.
    std::vector<SignedBytes> accepted;
    PublicKey root_key;
    std::uint64_t revision = 0;
    // Always the keys of the newest accepted document.
    std::map<std::string, contracts::ReleaseKey> keys;
    // Unions over every accepted document.
    std::set<std::string> revoked_keys;
    std::set<std::string> revoked_artifacts;
    // False in every build of this system; tests that need validation keys set it themselves.
    bool allow_validation_keys = false;

    static Result<TrustState> from_root_key(std::span<const std::byte> bytes);

    // "module_artifact_revoked" when the archive digest is revoked.
    Result<void> check_artifact(std::string_view archive_sha256) const;
};

// Checks a trust document and its raw signature against the state and, when every check passes,
// applies it; a refused document leaves the state as it was.
Result<void> verify_trust_document(TrustState& state, std::string_view document,
                                   std::string_view signature);

// A fresh state from the base's root key and switch, holding the stored documents and the
// base's accepted ones applied in ascending revision. One revision with two contents is
// "trust_revision_conflict". The base is not changed.
Result<TrustState> rebuild_trust_state(const TrustState& base,
                                       const std::vector<SignedBytes>& stored);

// Verifies a detached signature document over domain, one zero byte and the document; gives the
// signing key's name.
Result<std::string> verify_detached_signature(const TrustState& state, std::string_view domain,
                                              std::string_view document,
                                              std::string_view signature_document);

// Whether the text is 64 lowercase hexadecimal digits.
bool is_sha256_text(std::string_view text);

}  // namespace wordmere::modules
