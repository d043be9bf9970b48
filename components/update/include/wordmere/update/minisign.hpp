#pragma once

// The application updater's signatures: minisign public keys and signature files, verified with
// the project's strict Ed25519. Only the prehashed form ("ED": Ed25519 over the BLAKE2b-512 digest
// of the file) is accepted; the legacy form that signs the whole file is refused. The trusted
// comment is covered by the global signature and checked with it.

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "wordmere/model/error.hpp"

namespace wordmere::update {

struct MinisignPublicKey {
    std::array<std::byte, 8> key_id{};
    std::array<std::byte, 32> key{};

    // A public key file: "untrusted comment: …", then the base64 of "Ed", the key id and the key.
    // "updater_key_invalid" for anything else.
    static model::Result<MinisignPublicKey> from_file(std::string_view text);
    // The compiled-in form: the base64 of such a file.
    static model::Result<MinisignPublicKey> from_base64_file(std::string_view text);
};

enum class MinisignFailure {
    malformed,            // not a signature file, or broken base64
    legacy_algorithm,     // "Ed": the file itself signed, not its digest
    other_key,            // made by another key id
    bad_signature,        // the file's signature does not verify
    bad_trusted_comment,  // the global signature over signature and trusted comment fails
};

struct MinisignSignature {
    std::array<std::byte, 2> algorithm{};
    std::array<std::byte, 8> key_id{};
    std::array<std::byte, 64> signature{};
    std::string trusted_comment;
    std::array<std::byte, 64> global_signature{};

    // The four lines of a signature file (the last line's newline may be missing).
    static std::expected<MinisignSignature, MinisignFailure> parse(std::string_view text);
};

// Verifies `data` against a signature file's text.
std::expected<void, MinisignFailure> verify_minisign(const MinisignPublicKey& key,
                                                     std::string_view signature_file,
                                                     std::span<const std::byte> data);

}  // namespace wordmere::update
