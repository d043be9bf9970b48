/*
 * Computes SHA-256 through OpenSSL, over bytes in memory or read from a file descriptor. A context
 * takes any number of updates and then a finish, which also makes it ready for the next message. A
 * failure in set-up or update is kept in a flag and reported by the finish, so callers need to
 * check only there.
 */
#include "wordmere/base/sha256.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "wordmere/base/error.hpp"
#include "wordmere/base/hex.hpp"

namespace wordmere::base {

namespace {

const EVP_MD* sha256_md() {
    // Fetched once: looking the algorithm up for every digest costs more than the digest of a
    // short text.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // Null when the fetch failed; that outcome is kept as well, and restart() then marks each
    // context failed.
    return md;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    restart();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

void Sha256::restart() {
    failed_ = ctx_ == nullptr || sha256_md() == nullptr ||
              EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1;
}

void Sha256::update(const void* data, std::size_t size) {
    // Empty input is skipped, so `data` may be null when the size is 0.
    if (failed_ || size == 0) return;
    if (EVP_DigestUpdate(ctx_, data, size) != 1) failed_ = true;
}

std::expected<Sha256Digest, std::error_code> Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    const bool ok =
        !failed_ &&
        EVP_DigestFinal_ex(ctx_, reinterpret_cast<unsigned char*>(digest.data()), &length) == 1 &&
        length == digest.size();
    // Restarted before the outcome is looked at, so that a failed digest does not spoil the next
    // message.
    restart();
    if (!ok) return std::unexpected(make_error_code(Errc::digest_unavailable));
    return digest;
}

std::expected<std::string, std::error_code> Sha256::finish_hex() {
    auto digest = finish();
    if (!digest) return std::unexpected(digest.error());
    return to_hex(*digest);
}

std::expected<Sha256Digest, std::error_code> sha256(std::span<const std::byte> bytes) {
    // One context per thread, reused: setting up and releasing a fresh context costs more than
    // the digest of a short text (an identity key per entry).
    thread_local Sha256 context;
    // The reused context starts empty here because finish() restarts it on success and on failure
    // alike.
    context.update(bytes);
    return context.finish();
}

std::expected<std::string, std::error_code> sha256_hex(std::string_view bytes) {
    auto digest = sha256(std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (!digest) return std::unexpected(digest.error());
    return to_hex(*digest);
}

std::expected<FdDigest, std::error_code> sha256_of_fd(int fd, const FdDigestOptions& options) {
    Sha256 context;
    // A buffer of size 0 would make the first read return 0, which looks like the end of the file.
    std::vector<char> chunk(options.chunk_bytes == 0 ? 1 : options.chunk_bytes);
    std::uint64_t total = 0;
    for (;;) {
        // Asked before each read, so the chunk size decides how soon a cancellation is noticed.
        if (options.stop && options.stop()) {
            return std::unexpected(std::make_error_code(std::errc::operation_canceled));
        }
        ssize_t n;
        do {
            // pread works from its own offset and leaves the descriptor's position alone; read
            // begins at the current position and moves it.
            n = options.from == ReadFrom::start
                    ? ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(total))
                    : ::read(fd, chunk.data(), chunk.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Counts what was really read, so a file that grows meanwhile is caught too; exactly
        // max_bytes is still accepted.
        if (total > options.max_bytes) {
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        }
        context.update(chunk.data(), static_cast<std::size_t>(n));
    }
    auto hex = context.finish_hex();
    if (!hex) return std::unexpected(hex.error());
    return FdDigest{std::move(*hex), total};
}

}  // namespace wordmere::base
