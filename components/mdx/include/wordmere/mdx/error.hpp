#pragma once

// The MDict reader's failures (one kind per fault, with what locates it), its opening limits, and
// the memory budget that bounds what one file can make the reader allocate.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace wordmere::mdx {

// The kind of an MDict file; stated by the caller, never guessed.
enum class MdictKind : std::uint8_t { Mdx = 0, Mdd = 1 };

enum class MdictErrorKind : std::uint8_t {
    Io,
    Invalid,
    InvalidMessage,
    Truncated,
    LimitExceeded,
    AllocationFailed,
    ChecksumMismatch,
    InvalidText,
    Unsupported,
};

// What an I/O failure was, beside the system's own code.
enum class IoKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    UnexpectedEof,
    NotRegularFile,
    WriteZero,
    Other,
};

std::string_view to_string(MdictErrorKind kind);
std::string_view to_string(IoKind kind);

// One failure of the reader. Fixed texts (labels, limit names, fixed messages) must have static
// storage; only `InvalidMessage` owns a composed text.
class MdictError {
  public:
    static MdictError io(IoKind kind, int os_code, std::string_view detail);
    static MdictError io_from_errno(int os_code);
    static MdictError invalid(std::string_view fixed_message);
    static MdictError invalid_message(std::string message);
    static MdictError truncated(std::string_view what, std::uint64_t needed,
                                std::uint64_t available);
    static MdictError limit_exceeded(std::string_view limit, std::uint64_t requested,
                                     std::uint64_t maximum);
    static MdictError allocation_failed(std::string_view what, std::uint64_t bytes);
    static MdictError checksum_mismatch(std::string_view what, std::uint32_t stored,
                                        std::uint32_t computed);
    static MdictError invalid_text(std::string_view what, std::string_view encoding);
    static MdictError unsupported(std::string_view fixed_message);

    MdictErrorKind kind() const { return kind_; }
    // Invalid, InvalidMessage, Unsupported: the message; Io: the detail text.
    std::string_view message() const;
    // Truncated, AllocationFailed, ChecksumMismatch, InvalidText: the label; LimitExceeded: the
    // limit's name.
    std::string_view what() const { return fixed_; }
    std::string_view limit() const { return fixed_; }
    std::string_view encoding() const { return encoding_; }
    std::uint64_t needed() const { return a_; }
    std::uint64_t available() const { return b_; }
    std::uint64_t requested() const { return a_; }
    std::uint64_t maximum() const { return b_; }
    std::uint64_t bytes() const { return a_; }
    std::uint32_t stored() const { return static_cast<std::uint32_t>(a_); }
    std::uint32_t computed() const { return static_cast<std::uint32_t>(b_); }
    IoKind io_kind() const { return io_kind_; }
    int os_code() const { return os_code_; }

    // Whether repeating the same operation on the same file must fail the same way.
    bool is_deterministic() const;

    // One line for a person: the kind and its context values.
    std::string describe() const;

    friend bool operator==(const MdictError& a, const MdictError& b);

  private:
    MdictErrorKind kind_ = MdictErrorKind::Invalid;
    IoKind io_kind_ = IoKind::Other;
    int os_code_ = 0;
    std::string_view fixed_;
    std::string_view encoding_;
    std::string owned_;
    std::uint64_t a_ = 0;
    std::uint64_t b_ = 0;
};

template <typename T>
using MdictResult = std::expected<T, MdictError>;
using MdictStatus = std::expected<void, MdictError>;

inline std::unexpected<MdictError> fail(MdictError error) {
    return std::unexpected(std::move(error));
}

// Limits and switches of one open (sizes in bytes).
struct MdictOpenOptions {
    std::uint64_t header_xml_bytes = 16777216;
    std::uint64_t header_attributes = 4096;
    std::uint64_t key_index_bytes = 67108864;
    std::uint64_t record_index_bytes = 67108864;
    std::uint64_t compressed_block_bytes = 268435456;
    std::uint64_t decompressed_block_bytes = 536870912;
    std::uint64_t block_metadata_bytes = 67108864;
    std::uint64_t keyword_block_entries = 2000000;
    std::uint64_t materialized_record_bytes = 67108864;
    std::uint64_t locator_entries = 10000000;
    std::uint64_t locator_bytes = 536870912;
    std::uint64_t working_memory_bytes = 1073741824;
    bool verify_checksums = false;
};

class MemoryReservation;

// The working-memory account of one opened file. Lock-free: `used` changes only by
// compare-and-swap and atomic subtraction.
class MemoryBudget : public std::enable_shared_from_this<MemoryBudget> {
  public:
    static std::shared_ptr<MemoryBudget> create(std::uint64_t limit);

    MdictResult<MemoryReservation> reserve(std::uint64_t bytes);
    std::uint64_t limit() const { return limit_; }
    std::uint64_t used() const { return used_.load(std::memory_order_acquire); }

    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}

  private:
    friend class MemoryReservation;
    void release(std::uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_acq_rel); }

    const std::uint64_t limit_;
    std::atomic<std::uint64_t> used_{0};
};

// Bytes reserved against a budget; releasing it returns exactly those bytes.
class MemoryReservation {
  public:
    MemoryReservation() = default;
    MemoryReservation(MemoryReservation&& other) noexcept;
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;
    ~MemoryReservation() { reset(); }

    std::uint64_t bytes() const { return bytes_; }
    void reset();
    // Takes over `other`'s bytes (of the same budget) without releasing them.
    void merge(MemoryReservation&& other);

  private:
    friend class MemoryBudget;
    MemoryReservation(std::shared_ptr<MemoryBudget> budget, std::uint64_t bytes)
        : budget_(std::move(budget)), bytes_(bytes) {}

    std::shared_ptr<MemoryBudget> budget_;
    std::uint64_t bytes_ = 0;
};

// An owned byte buffer of a fixed size, allocated once without zero-filling.
class Bytes {
  public:
    Bytes() = default;
    // Fails with AllocationFailed(label, size) when the memory is not available.
    static MdictResult<Bytes> allocate(std::size_t size, std::string_view label);

    std::byte* data() { return data_.get(); }
    const std::byte* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::byte& operator[](std::size_t i) { return data_[i]; }
    const std::byte& operator[](std::size_t i) const { return data_[i]; }
    operator std::span<const std::byte>() const { return {data_.get(), size_}; }
    std::span<const std::byte> span() const { return {data_.get(), size_}; }
    std::span<std::byte> span() { return {data_.get(), size_}; }
    // Keeps the first `size` bytes (never grows).
    void shrink(std::size_t size) {
        if (size < size_) size_ = size;
    }

  private:
    std::unique_ptr<std::byte[]> data_;
    std::size_t size_ = 0;
};

}  // namespace wordmere::mdx
