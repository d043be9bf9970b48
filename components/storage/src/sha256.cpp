#include "sha256.hpp"

#include <cstdlib>

namespace wordmere::storage::detail {

namespace {

const EVP_MD* sha256_md() {
    // Fetched once: looking the algorithm up for every digest costs more than the digest of a
    // short text.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || sha256_md() == nullptr) std::abort();
    restart();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

void Sha256::restart() {
    if (EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) std::abort();
}

void Sha256::update(const void* data, std::size_t size) {
    if (size != 0 && EVP_DigestUpdate(ctx_, data, size) != 1) std::abort();
}

void Sha256::hex_digest_into(char* out) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1 || length != 32) std::abort();
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned i = 0; i < 32; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    restart();
}

std::string Sha256::hex_digest() {
    std::string out(64, '\0');
    hex_digest_into(out.data());
    return out;
}

std::string Sha256::hex_of(std::string_view bytes) {
    // One context per thread, reused: OpenSSL sets up and releases a fresh context's state on
    // every use, which costs more than the digest of a short text (an identity key per entry).
    thread_local Sha256 h;
    h.update(bytes.data(), bytes.size());
    return h.hex_digest();
}

}  // namespace wordmere::storage::detail
