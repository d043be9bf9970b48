#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace wordmere::storage::detail {

// A reusable SHA-256 context; each digest() leaves it ready for the next text.
class Sha256 {
  public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void update(const void* data, std::size_t size);
    // 64 lowercase hex digits of everything fed since the last digest.
    std::string hex_digest();
    void hex_digest_into(char* out64);

    static std::string hex_of(std::string_view bytes);

  private:
    void restart();
    EVP_MD_CTX* ctx_;
};

}  // namespace wordmere::storage::detail
