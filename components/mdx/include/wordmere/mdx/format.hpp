#pragma once

// Low-level pieces shared by the section readers: the opened source, compressed blocks,
// checksums and text encodings.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/mdx/error.hpp"

namespace wordmere::mdx {

// A mutual-exclusion lock that remembers a holder that left it by an exception.
class PoisonableMutex {
  public:
    class Guard {
      public:
        explicit Guard(PoisonableMutex& m)
            : m_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) m_.poisoned_ = true;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool poisoned() const { return m_.poisoned_; }

      private:
        PoisonableMutex& m_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

  private:
    std::mutex mutex_;
    bool poisoned_ = false;
};

// The open file, shared by the opened file and every reader of it. Closes its descriptor when
// the last reference goes.
class MdictSource {
  public:
    MdictSource(std::string path, base::UniqueFd fd, std::uint64_t length)
        : path_(std::move(path)), fd_(std::move(fd)), length_(length) {}
    MdictSource(const MdictSource&) = delete;
    MdictSource& operator=(const MdictSource&) = delete;

    const std::string& path() const { return path_; }
    std::uint64_t length() const { return length_; }
    // Every positioned read goes through here; counted so that tests can see what reached the
    // file.
    std::uint64_t read_count() const { return reads_.load(std::memory_order_relaxed); }

  private:
    friend MdictResult<Bytes> read_source_range(MdictSource& source, std::uint64_t offset,
                                                std::uint64_t length, std::string_view label);
    std::string path_;
    base::UniqueFd fd_;
    std::uint64_t length_;
    PoisonableMutex lock_;
    std::atomic<std::uint64_t> reads_{0};
};

// Reads exactly `length` bytes at `offset`.
MdictResult<Bytes> read_source_range(MdictSource& source, std::uint64_t offset,
                                     std::uint64_t length, std::string_view label);

enum class TextEncoding : std::uint8_t { Utf8 = 0, Utf16Le = 1, Gbk = 2, Gb18030 = 3, Big5 = 4 };

// The name used in InvalidText failures ("utf-8", "utf-16le", "gbk", "gb18030", "big5").
std::string_view diagnostic_name(TextEncoding encoding);

// RFC 1950 Adler-32.
std::uint32_t adler32(std::span<const std::byte> bytes);

// RIPEMD-128 digest of `bytes`.
std::array<std::uint8_t, 16> ripemd128(std::span<const std::byte> bytes);

// Decodes one stored block (type word, Adler-32, payload) into exactly `expected_size` bytes.
MdictResult<Bytes> decode_block(std::string_view label, std::span<const std::byte> block,
                                std::uint64_t expected_size, const MdictOpenOptions& limits,
                                bool verify_checksums);

// The Encoding attribute's value (nothing when absent) as a text encoding.
MdictResult<TextEncoding> parse_text_encoding(std::optional<std::string_view> name);

// The most UTF-8 bytes that `stored_bytes` stored bytes can decode to.
MdictResult<std::uint64_t> max_decoded_text_bytes(TextEncoding encoding,
                                                  std::uint64_t stored_bytes);

struct TerminatedText {
    std::span<const std::byte> text;  // without its terminator
    std::uint64_t next;               // just past the terminator
};

MdictResult<TerminatedText> find_terminated_text(bool utf16, std::span<const std::byte> bytes,
                                                 std::uint64_t start, std::string_view label);

// Decodes stored text strictly into UTF-8; a byte-order mark or NUL stays a character.
MdictResult<std::string> decode_text(TextEncoding encoding, std::span<const std::byte> bytes,
                                     std::string_view label);

}  // namespace wordmere::mdx
