/*
 * Reads minisign public keys and signature files and checks a block of data against them. Text is
 * cut into lines, each base64 line must decode to an exact byte count, and the bytes are copied
 * out at fixed offsets. verify_minisign parses the signature, checks its algorithm and key id,
 * then makes two Ed25519 checks: one over the BLAKE2b-512 digest of the data, one over that
 * signature joined with the trusted comment. Both must pass for success.
 */
#include "wordmere/update/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "wordmere/base/base64.hpp"
#include "wordmere/modules/ed25519.hpp"

namespace wordmere::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits off one line (without its "\n", and without a "\r" before it); false at the end.
bool next_line(std::string_view& rest, std::string_view& line) {
    // A final "\n" leaves rest empty, so "a\r\nb\n" gives "a", then "b", then false. A blank line
    // in the middle still counts as a line, with empty text.
    if (rest.empty()) return false;
    const auto end = rest.find('\n');
    // Without a "\n", end is npos and substr takes all that is left, so an unterminated last line
    // is still returned.
    line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return true;
}

template <std::size_t N>
bool decode_exact(std::string_view text, std::array<std::byte, N>& out) {
    const auto n = base::base64_decode_into(text, out);
    // A shorter decode would leave the tail of out unwritten, so only exactly N bytes count as
    // success.
    return n && *n == N;
}

model::Result<MinisignPublicKey> key_invalid() {
    return model::fail(model::code::updater_key_invalid, "Некорректный публичный ключ обновлений");
}

bool blake2b512(std::span<const std::byte> data, std::array<unsigned char, 64>& out) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int n = 0;
    // The chain stops at the first failing step, and a null context ends it before any call uses
    // it. The final length must be the full 64 bytes.
    return ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), out.data(), &n) == 1 && n == out.size();
}

}  // namespace

model::Result<MinisignPublicKey> MinisignPublicKey::from_file(std::string_view text) {
    std::string_view rest = text;
    std::string_view comment;
    std::string_view line;
    if (!next_line(rest, comment) || !comment.starts_with(kUntrusted)) return key_invalid();
    // The key line must be the last one. One closing line break is accepted, while a further blank
    // line leaves rest non-empty and fails.
    if (!next_line(rest, line) || !rest.empty()) return key_invalid();
    // 42 bytes: 2 of algorithm, 8 of key id, 32 of key, which gives the offsets 0, 2 and 10 used
    // below.
    std::array<std::byte, 42> raw{};
    if (!decode_exact(line, raw)) return key_invalid();
    if (raw[0] != std::byte{'E'} || raw[1] != std::byte{'d'}) return key_invalid();
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    // The right length does not make 32 bytes a usable curve point, so the point is checked before
    // the key is handed out.
    if (modules::check_ed25519_point(key.key) != modules::PointCheck::ok) return key_invalid();
    return key;
}

model::Result<MinisignPublicKey> MinisignPublicKey::from_base64_file(std::string_view text) {
    // Here the whole key file is wrapped in base64 once more, so the key line inside gets decoded
    // a second time by from_file. The key copies its bytes and keeps no view into this temporary
    // text.
    const auto file = base::base64_decode_to_string(text);
    if (!file) return key_invalid();
    return from_file(*file);
}

std::expected<MinisignSignature, MinisignFailure> MinisignSignature::parse(std::string_view text) {
    const auto malformed = std::unexpected(MinisignFailure::malformed);
    std::string_view rest = text;
    std::string_view untrusted, sig_line, trusted, global_line;
    if (!next_line(rest, untrusted) || !untrusted.starts_with(kUntrusted)) return malformed;
    // Reads advance rest, so their order is the file's order: signature, trusted comment, global
    // signature, then nothing.
    if (!next_line(rest, sig_line) || !next_line(rest, trusted) || !trusted.starts_with(kTrusted) ||
        !next_line(rest, global_line) || !rest.empty()) {
        return malformed;
    }
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74. The algorithm is only copied
    // here; verify_minisign decides which ones it accepts.
    std::array<std::byte, 74> raw{};
    MinisignSignature out;
    if (!decode_exact(sig_line, raw) || !decode_exact(global_line, out.global_signature)) {
        return malformed;
    }
    std::memcpy(out.algorithm.data(), raw.data(), 2);
    std::memcpy(out.key_id.data(), raw.data() + 2, 8);
    std::memcpy(out.signature.data(), raw.data() + 10, 64);
    // The prefix is dropped because the global signature covers only the text after it: "trusted
    // comment: abc" is stored as "abc".
    out.trusted_comment = std::string(trusted.substr(kTrusted.size()));
    return out;
}

std::expected<void, MinisignFailure> verify_minisign(const MinisignPublicKey& key,
                                                     std::string_view signature_file,
                                                     std::span<const std::byte> data) {
    auto sig = MinisignSignature::parse(signature_file);
    if (!sig) return std::unexpected(sig.error());
    if (sig->algorithm[0] != std::byte{'E'}) return std::unexpected(MinisignFailure::malformed);
    // "Ed" marks signatures made over the raw data, "ED" those made over its BLAKE2b-512 digest.
    // Only the second is accepted, and the first gets its own failure so that callers can tell it
    // from a damaged file.
    if (sig->algorithm[1] == std::byte{'d'}) {
        return std::unexpected(MinisignFailure::legacy_algorithm);
    }
    if (sig->algorithm[1] != std::byte{'D'}) return std::unexpected(MinisignFailure::malformed);
    // Comparing ids first lets a signature from another key be reported as such instead of as a
    // bad signature.
    if (sig->key_id != key.key_id) return std::unexpected(MinisignFailure::other_key);
    std::array<unsigned char, 64> digest{};
    if (!blake2b512(data, digest)) return std::unexpected(MinisignFailure::bad_signature);
    const std::string_view message(reinterpret_cast<const char*>(digest.data()), digest.size());
    if (!modules::ed25519_verify_strict(key.key, message, sig->signature)) {
        return std::unexpected(MinisignFailure::bad_signature);
    }
    // The signed message is the 64 raw signature bytes followed directly by the comment. The
    // explicit length matters, since the signature may contain zero bytes.
    std::string global(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
    global += sig->trusted_comment;
    if (!modules::ed25519_verify_strict(key.key, global, sig->global_signature)) {
        return std::unexpected(MinisignFailure::bad_trusted_comment);
    }
    return {};
}

}  // namespace wordmere::update
