#pragma once

// SHA-256 of bytes in memory, fed piece by piece, or read from an open descriptor: the one digest
// of content hashes, identity keys, cursors and checked files. Digests are written as 64
// lowercase hexadecimal digits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

struct evp_md_ctx_st;

namespace wordmere::base {

using Sha256Digest = std::array<std::byte, 32>;

// A reusable context: each finish() gives the digest of everything fed since the last one and
// leaves the context ready for the next text. A failure of the crypto library (no memory, no
// provider) is kept and reported by the next finish() as base::Errc::digest_unavailable.
class Sha256 {
  public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    void update(std::span<const std::byte> bytes) { update(bytes.data(), bytes.size()); }

    std::expected<Sha256Digest, std::error_code> finish();
    std::expected<std::string, std::error_code> finish_hex();

  private:
    void restart();

    evp_md_ctx_st* ctx_;
    bool failed_ = false;
};

std::expected<Sha256Digest, std::error_code> sha256(std::span<const std::byte> bytes);
std::expected<std::string, std::error_code> sha256_hex(std::string_view bytes);

// Where a descriptor is read from: its current position (which then moves to the end), or its
// start (read at offsets, so that the position stays where the caller had it).
enum class ReadFrom { current_position, start };

struct FdDigestOptions {
    ReadFrom from = ReadFrom::current_position;
    // More bytes than this fail with std::errc::file_too_large as soon as they are read.
    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
    std::size_t chunk_bytes = 65536;
    // Asked before every read; true stops the reading with std::errc::operation_canceled.
    std::function<bool()> stop = nullptr;
};

struct FdDigest {
    std::string hex;
    std::uint64_t bytes = 0;
};

// Reads the descriptor to its end (an interrupted read is retried) and gives the digest of what
// it delivered and how many bytes that was. A failed read gives its errno as a system error.
std::expected<FdDigest, std::error_code> sha256_of_fd(int fd, const FdDigestOptions& options = {});

}  // namespace wordmere::base
