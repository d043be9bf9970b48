/*
 * Builds, compares and prints error values, and does the accounting for working memory. A factory
 * sets kind_ and the fields that its kind uses, so message and describe look at kind_ before they
 * read the rest. MemoryBudget keeps one atomic count for its reservations: reserve raises it and
 * MemoryReservation::reset gives the bytes back. Moves and merge hand that duty on, so that bytes
 * are released once. Bytes::allocate charges no budget itself; a caller that wants its memory
 * counted has to reserve first.
 */
#include "wordmere/mdx/error.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include <fmt/format.h>

namespace wordmere::mdx {

std::string_view to_string(MdictErrorKind kind) {
    switch (kind) {
        case MdictErrorKind::Io:
            return "Io";
        case MdictErrorKind::Invalid:
            return "Invalid";
        case MdictErrorKind::InvalidMessage:
            return "InvalidMessage";
        case MdictErrorKind::Truncated:
            return "Truncated";
        case MdictErrorKind::LimitExceeded:
            return "LimitExceeded";
        case MdictErrorKind::AllocationFailed:
            return "AllocationFailed";
        case MdictErrorKind::ChecksumMismatch:
            return "ChecksumMismatch";
        case MdictErrorKind::InvalidText:
            return "InvalidText";
        case MdictErrorKind::Unsupported:
            return "Unsupported";
    }
    // Reached for a value outside the enumerators, which a cast can produce.
    return "Invalid";
}

std::string_view to_string(IoKind kind) {
    switch (kind) {
        case IoKind::NotFound:
            return "not found";
        case IoKind::PermissionDenied:
            return "permission denied";
        case IoKind::UnexpectedEof:
            return "unexpected end of file";
        case IoKind::NotRegularFile:
            return "not a regular file";
        case IoKind::WriteZero:
            return "write zero";
        case IoKind::Other:
            return "other";
    }
    return "other";
}

MdictError MdictError::io(IoKind kind, int os_code, std::string_view detail) {
    MdictError e;
    e.kind_ = MdictErrorKind::Io;
    e.io_kind_ = kind;
    e.os_code_ = os_code;
    e.fixed_ = detail;
    return e;
}

// Codes other than the four named here stay Other; the number itself is kept in os_code_ either
// way.
MdictError MdictError::io_from_errno(int os_code) {
    IoKind kind = IoKind::Other;
    if (os_code == ENOENT || os_code == ENOTDIR) kind = IoKind::NotFound;
    if (os_code == EACCES || os_code == EPERM) kind = IoKind::PermissionDenied;
    // strerror's texts are static for the codes the C library knows.
    return io(kind, os_code, std::strerror(os_code));
}

MdictError MdictError::invalid(std::string_view fixed_message) {
    MdictError e;
    e.kind_ = MdictErrorKind::Invalid;
    e.fixed_ = fixed_message;
    return e;
}

MdictError MdictError::invalid_message(std::string message) {
    MdictError e;
    e.kind_ = MdictErrorKind::InvalidMessage;
    e.owned_ = std::move(message);
    return e;
}

// The first number goes to a_ and the second to b_, as in limit_exceeded and checksum_mismatch;
// describe relies on that order.
MdictError MdictError::truncated(std::string_view what, std::uint64_t needed,
                                 std::uint64_t available) {
    MdictError e;
    e.kind_ = MdictErrorKind::Truncated;
    e.fixed_ = what;
    e.a_ = needed;
    e.b_ = available;
    return e;
}

MdictError MdictError::limit_exceeded(std::string_view limit, std::uint64_t requested,
                                      std::uint64_t maximum) {
    MdictError e;
    e.kind_ = MdictErrorKind::LimitExceeded;
    e.fixed_ = limit;
    e.a_ = requested;
    e.b_ = maximum;
    return e;
}

MdictError MdictError::allocation_failed(std::string_view what, std::uint64_t bytes) {
    MdictError e;
    e.kind_ = MdictErrorKind::AllocationFailed;
    e.fixed_ = what;
    e.a_ = bytes;
    return e;
}

MdictError MdictError::checksum_mismatch(std::string_view what, std::uint32_t stored,
                                         std::uint32_t computed) {
    MdictError e;
    e.kind_ = MdictErrorKind::ChecksumMismatch;
    e.fixed_ = what;
    e.a_ = stored;
    e.b_ = computed;
    return e;
}

MdictError MdictError::invalid_text(std::string_view what, std::string_view encoding) {
    MdictError e;
    e.kind_ = MdictErrorKind::InvalidText;
    e.fixed_ = what;
    e.encoding_ = encoding;
    return e;
}

MdictError MdictError::unsupported(std::string_view fixed_message) {
    MdictError e;
    e.kind_ = MdictErrorKind::Unsupported;
    e.fixed_ = fixed_message;
    return e;
}

// Gives text for the kinds whose content is a plain message. For the others, such as Truncated,
// the result is empty and describe has the full wording. For InvalidMessage the view points into
// owned_, so it must not outlive this error.
std::string_view MdictError::message() const {
    if (kind_ == MdictErrorKind::InvalidMessage) return owned_;
    if (kind_ == MdictErrorKind::Invalid || kind_ == MdictErrorKind::Unsupported ||
        kind_ == MdictErrorKind::Io)
        return fixed_;
    return {};
}

// Tells whether a retry on the same input would fail the same way; CachedFailure::capture refuses
// an error when this is false. I/O and allocation failures depend on the moment, so they do not
// qualify.
bool MdictError::is_deterministic() const {
    switch (kind_) {
        case MdictErrorKind::Io:
        case MdictErrorKind::AllocationFailed:
            return false;
        case MdictErrorKind::LimitExceeded:
            // Running out of working memory depends on what else is reserved at the time, unlike
            // the limits on the input itself. The string must match the one in
            // MemoryBudget::reserve, or such failures would be cached.
            return fixed_ != "working_memory_bytes";
        default:
            return true;
    }
}

std::string MdictError::describe() const {
    switch (kind_) {
        case MdictErrorKind::Io:
            return fmt::format("Io: {} (os code {}): {}", to_string(io_kind_), os_code_, fixed_);
        case MdictErrorKind::Invalid:
        case MdictErrorKind::Unsupported:
            return fmt::format("{}: {}", to_string(kind_), fixed_);
        case MdictErrorKind::InvalidMessage:
            return fmt::format("InvalidMessage: {}", owned_);
        case MdictErrorKind::Truncated:
            return fmt::format("Truncated: {} (needed {}, available {})", fixed_, a_, b_);
        case MdictErrorKind::LimitExceeded:
            return fmt::format("LimitExceeded: {} (requested {}, maximum {})", fixed_, a_, b_);
        case MdictErrorKind::AllocationFailed:
            return fmt::format("AllocationFailed: {} ({} bytes)", fixed_, a_);
        case MdictErrorKind::ChecksumMismatch:
            // The width of ten counts the 0x prefix, so 1 is printed as 0x00000001.
            return fmt::format("ChecksumMismatch: {} (stored {:#010x}, computed {:#010x})", fixed_,
                               a_, b_);
        case MdictErrorKind::InvalidText:
            return fmt::format("InvalidText: {} ({})", fixed_, encoding_);
    }
    return "Invalid";
}

bool operator==(const MdictError& a, const MdictError& b) {
    return a.kind_ == b.kind_ && a.io_kind_ == b.io_kind_ && a.os_code_ == b.os_code_ &&
           a.fixed_ == b.fixed_ && a.encoding_ == b.encoding_ && a.owned_ == b.owned_ &&
           a.a_ == b.a_ && a.b_ == b.b_;
}

// The budget has to be owned by a shared_ptr, because reserve calls shared_from_this, which throws
// otherwise.
std::shared_ptr<MemoryBudget> MemoryBudget::create(std::uint64_t limit) {
    return std::make_shared<MemoryBudget>(limit);
}

// Either charges the full amount or leaves the count as it was. With a limit of 100 and 90 in use,
// reserving 10 succeeds and reserving 20 fails; the error then reports 110 requested, the total
// and not the 20.
MdictResult<MemoryReservation> MemoryBudget::reserve(std::uint64_t bytes) {
    std::uint64_t current = used_.load(std::memory_order_acquire);
    for (;;) {
        std::uint64_t total = 0;
        // A sum past 64 bits cannot be reported as it is, so the largest 64-bit value stands in
        // the error.
        if (__builtin_add_overflow(current, bytes, &total))
            return fail(MdictError::limit_exceeded(
                "working_memory_bytes", std::numeric_limits<std::uint64_t>::max(), limit_));
        if (total > limit_)
            return fail(MdictError::limit_exceeded("working_memory_bytes", total, limit_));
        // When the exchange fails, current is reloaded with the latest count and both checks run
        // again, so a total above the limit is not stored even when threads race.
        if (used_.compare_exchange_weak(current, total, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
            break;
    }
    return MemoryReservation(shared_from_this(), bytes);
}

// The source is left with no budget and zero bytes, so its own reset releases nothing.
MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(other.bytes_) {
    other.bytes_ = 0;
}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
    if (this != &other) {
        // Returns the bytes held so far; overwriting them would leave them charged to the budget.
        // Without the self test above, this call would drop the very bytes that are about to be
        // taken over.
        reset();
        budget_ = std::move(other.budget_);
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

// Joins two holdings into one without touching the budget's count. Both must come from the same
// budget, because the sum is later released to budget_ alone, and other must be a different
// object.
void MemoryReservation::merge(MemoryReservation&& other) {
    if (!budget_) budget_ = other.budget_;
    bytes_ += other.bytes_;
    other.bytes_ = 0;
    other.budget_.reset();
}

// Dropping the budget after the release makes a second call harmless.
void MemoryReservation::reset() {
    if (budget_) {
        budget_->release(bytes_);
        budget_.reset();
    }
    bytes_ = 0;
}

// A size of zero succeeds with no allocation and a null data pointer. Otherwise the bytes are
// uninitialised, and the caller has to fill them before reading.
MdictResult<Bytes> Bytes::allocate(std::size_t size, std::string_view label) {
    Bytes b;
    if (size == 0) return b;
    // The nothrow form returns null on failure, which the next line turns into an error value.
    b.data_.reset(new (std::nothrow) std::byte[size]);
    if (!b.data_) return fail(MdictError::allocation_failed(label, size));
    b.size_ = size;
    return b;
}

}  // namespace wordmere::mdx
