// Compressed blocks: the type word, the Adler-32 of the content and the payload.

#include <algorithm>
#include <climits>
#include <cstring>

#include <fmt/format.h>
#include <zlib.h>

#include "endian.hpp"
#include "wordmere/mdx/format.hpp"

namespace wordmere::mdx {

// The sum starts at 1, so empty input gives 1. The adler32_z form takes a size_t length, which
// keeps spans longer than uInt from being cut short.
std::uint32_t adler32(std::span<const std::byte> bytes) {
    // zlib reduces its sums once per run of 5552 bytes.
    return static_cast<std::uint32_t>(
        ::adler32_z(1, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

namespace {

// Ties inflateEnd to scope, so each early return in inflate_block releases zlib's state. Copying
// is disabled because that state belongs to one particular z_stream and must be ended once.
class Inflater {
  public:
    Inflater() = default;
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    int init() {
        int rc = inflateInit(&stream_);
        ready_ = rc == Z_OK;
        return rc;
    }
    z_stream& stream() { return stream_; }

  private:
    // Zeroed because inflateInit reads the allocator fields; null ones select zlib's default
    // allocator.
    z_stream stream_{};
    bool ready_ = false;
};

// Succeeds only if the stream ends, uses up the whole payload and fills exactly `expected` bytes.
MdictResult<Bytes> inflate_block(std::string_view label, std::span<const std::byte> payload,
                                 std::uint64_t expected, bool verify) {
    auto out = Bytes::allocate(expected, label);
    if (!out) return fail(out.error());
    Inflater inflater;
    int rc = inflater.init();
    if (rc == Z_MEM_ERROR) return fail(MdictError::allocation_failed(label, sizeof(z_stream)));
    if (rc != Z_OK)
        return fail(MdictError::invalid_message(
            fmt::format("invalid or oversized zlib block in {}: {}", label, "BadParam")));
    z_stream& s = inflater.stream();
    // Without verification the stream's own trailer is not compared.
    if (!verify) inflateValidate(&s, 0);
    // zlib rejects a null next_out even when no output room is offered, so an empty result points
    // at this spare byte, which is never written.
    std::byte dummy{};
    s.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(payload.data()));
    s.next_out = reinterpret_cast<Bytef*>(expected == 0 ? &dummy : out->data());
    // One call; both sides can exceed uInt only beyond the block limits, which are checked
    // against options that may be raised, so feed in uInt-sized pieces.
    std::uint64_t in_left = payload.size();
    std::uint64_t out_left = expected;
    for (;;) {
        // With a 32-bit uInt, 5000000000 bytes go in as 4294967295 and then 705032705. zlib
        // advances next_in and next_out itself, so only the avail counts are set again for each
        // piece.
        uInt in_now = static_cast<uInt>(std::min<std::uint64_t>(in_left, UINT_MAX));
        uInt out_now = static_cast<uInt>(std::min<std::uint64_t>(out_left, UINT_MAX));
        s.avail_in = in_now;
        s.avail_out = out_now;
        // Under Z_FINISH a call that cannot reach the end of the stream reports Z_BUF_ERROR, not
        // Z_OK, which is the code the retry test below looks for.
        rc = inflate(&s, Z_FINISH);
        in_left -= in_now - s.avail_in;
        out_left -= out_now - s.avail_out;
        // Retries only when a side whose piece is used up still has bytes left overall. Once the
        // input or output is truly exhausted the loop ends, so it cannot spin without progress.
        if (rc == Z_BUF_ERROR &&
            ((in_left > 0 && s.avail_in == 0) || (out_left > 0 && s.avail_out == 0)))
            continue;  // only the uInt piece ran out
        break;
    }
    // The order of these tests matters: when input and output are both used up, in_left is checked
    // first and the status is "FailedCannotMakeProgress", not "HasMoreOutput".
    if (rc != Z_STREAM_END) {
        std::string_view status = "Failed";
        if (rc == Z_DATA_ERROR && s.msg != nullptr &&
            std::string_view(s.msg) == "incorrect data check")
            status = "Adler32Mismatch";
        else if (rc == Z_BUF_ERROR && in_left == 0)
            status = "FailedCannotMakeProgress";
        else if (rc == Z_BUF_ERROR && out_left == 0)
            status = "HasMoreOutput";
        else if (rc == Z_BUF_ERROR)
            status = "NeedsMoreInput";
        else if (rc == Z_STREAM_ERROR)
            status = "BadParam";
        else if (rc == Z_MEM_ERROR)
            return fail(MdictError::allocation_failed(label, expected));
        return fail(MdictError::invalid_message(
            fmt::format("invalid or oversized zlib block in {}: {}", label, status)));
    }
    if (in_left != 0)
        return fail(MdictError::invalid_message(
            fmt::format("zlib block in {} has {} trailing compressed bytes", label, in_left)));
    // Catches a stream that ends early: with 100 expected and 10 left, it reports 90. A stream
    // that is too long has already failed above for lack of output room.
    if (out_left != 0)
        return fail(MdictError::invalid_message(fmt::format(
            "{} decompressed to {} bytes, expected {}", label, expected - out_left, expected)));
    return out;
}

}  // namespace

// Checks both sizes against the limits before allocating, so a huge expected_size fails without
// reserving memory. The compressed limit counts the 8 leading bytes too.
MdictResult<Bytes> decode_block(std::string_view label, std::span<const std::byte> block,
                                std::uint64_t expected_size, const MdictOpenOptions& limits,
                                bool verify_checksums) {
    if (block.size() < 8) return fail(MdictError::truncated(label, 8, block.size()));
    if (block.size() > limits.compressed_block_bytes)
        return fail(MdictError::limit_exceeded("compressed_block_bytes", block.size(),
                                               limits.compressed_block_bytes));
    if (expected_size > limits.decompressed_block_bytes)
        return fail(MdictError::limit_exceeded("decompressed_block_bytes", expected_size,
                                               limits.decompressed_block_bytes));
    auto b = [&](int i) { return std::to_integer<unsigned>(block[i]); };
    // Past this test the first byte is 0, 1 or 2, so the switch's default case handles only 2, the
    // zlib form.
    if (b(0) > 2 || b(1) != 0 || b(2) != 0 || b(3) != 0)
        return fail(MdictError::invalid_message(fmt::format(
            "unknown compression tag: [{:02x}, {:02x}, {:02x}, {:02x}]", b(0), b(1), b(2), b(3))));
    auto payload = block.subspan(8);
    MdictResult<Bytes> content;
    switch (b(0)) {
        case 1:
            return fail(
                MdictError::unsupported("LZO compressed blocks (enable the `lzo` feature)"));
        case 0: {
            if (payload.size() != expected_size)
                return fail(MdictError::invalid_message(
                    fmt::format("{} contains {} uncompressed bytes, expected {}", label,
                                payload.size(), expected_size)));
            content = Bytes::allocate(expected_size, label);
            if (!content) return content;
            // An empty block is valid when expected_size is 0; the copy is skipped because memcpy
            // must not get null pointers, even for zero bytes.
            if (!payload.empty()) std::memcpy(content->data(), payload.data(), payload.size());
            break;
        }
        default: {
            content = inflate_block(label, payload, expected_size, verify_checksums);
            if (!content) return content;
            break;
        }
    }
    // The stored sum, big-endian in bytes 4 to 7, covers the decompressed content, not the
    // payload. For empty content it must therefore be 00 00 00 01. A zlib block is checked twice,
    // first against its own trailer.
    if (verify_checksums) {
        std::uint32_t stored = detail::load_be32(block.data() + 4);
        std::uint32_t computed = adler32(content->span());
        if (stored != computed) return fail(MdictError::checksum_mismatch(label, stored, computed));
    }
    return content;
}

}  // namespace wordmere::mdx
