/*
 * Compares a package's files on disk with what its manifest and resource rows record. For the
 * content database the work is split: read_content gathers size, digest and failures without
 * judging them, and judge_content later turns that record into one verdict. check_resource_file
 * does both steps at once for a single resource. Sizes are compared before digests, so a file of
 * the wrong length is refused without being hashed.
 */
#include "package_file_checks.hpp"

#include "file_digest.hpp"
#include "file_util.hpp"
#include "messages.hpp"
#include "resource_file.hpp"

namespace wordmere::storage::detail {

namespace fs = std::filesystem;

namespace {

std::unexpected<AppError> content_mismatch() {
    return model::fail(model::code::checksum_mismatch, "Контрольная сумма базы словаря не совпала");
}

std::unexpected<AppError> resource_mismatch() {
    return model::fail(model::code::checksum_mismatch, detail::message::resource_checksum);
}

}  // namespace

// Column numbers follow the order of the SELECT in kResourceRows; change the two together. The
// first column that fails to read ends the row with its error.
DbResult<ResourceRow> read_resource_row(const Row& row) {
    auto id = sqlite_row_get_string(row, 0);
    if (!id) return db_fail(std::move(id.error()));
    auto bytes = sqlite_row_get(row, 1);
    if (!bytes) return db_fail(std::move(bytes.error()));
    auto sha = sqlite_row_get_string(row, 2);
    if (!sha) return db_fail(std::move(sha.error()));
    return ResourceRow{std::move(*id), *bytes, std::move(*sha)};
}

ContentRead read_content(const fs::path& file, const CancelToken& token, const StopFlag* stop,
                         std::optional<std::uint64_t> bytes) {
    ContentRead read;
    auto content = open_package_file(file);
    if (!content) {
        read.open_failure = std::move(content.error());
        return read;
    }
    read.size = static_cast<std::uint64_t>(content->st.st_size);
    // An early return here leaves both failures unset and the digest empty. Only the size tells
    // the judge what happened.
    if (bytes && read.size != *bytes) return read;
    auto digest = file_digest(content->fd.get(), &token, stop);
    if (!digest) {
        read.digest_failure = std::move(digest.error());
    } else {
        read.digest = std::move(*digest);
    }
    return read;
}

// The order of tests decides which error is reported. An open failure comes first because size is
// then still 0 and would read as a mismatch. Size comes before the digest because a read cut short
// by its size has an empty digest, which says nothing about the content.
Result<void> judge_content(const ContentRead& read, const model::PackageManifest& manifest) {
    if (read.open_failure) return std::unexpected(*read.open_failure);
    if (read.size != manifest.content_bytes) return content_mismatch();
    if (read.digest_failure) return std::unexpected(*read.digest_failure);
    if (read.digest != manifest.content_sha256) return content_mismatch();
    return {};
}

Result<void> check_resource_file(const fs::path& root, std::string_view id, std::uint64_t bytes,
                                 std::string_view sha, const CancelToken& token,
                                 const StopFlag* stop) {
    // The id has to yield a path under the root before anything is opened; an error from that step
    // is passed on unchanged.
    auto path = resource_file_in(root, id);
    if (!path) return std::unexpected(std::move(path.error()));
    auto file = open_package_file(*path);
    if (!file) return std::unexpected(std::move(file.error()));
    if (static_cast<std::uint64_t>(file->st.st_size) != bytes) return resource_mismatch();
    // Hashes through the descriptor whose size was just compared, so both checks concern the same
    // open file even if the path is replaced meanwhile.
    auto digest = file_digest(file->fd.get(), &token, stop);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest != sha) return resource_mismatch();
    return {};
}

// Each byte is XORed in before the multiplication, which wraps modulo 2^64 as FNV-1a expects. The
// key is a hash, so equal keys do not strictly prove equal rows.
std::uint64_t row_key(std::string_view id, std::uint64_t bytes, std::string_view sha) {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&](const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    mix(id.data(), id.size());
    // Mixes the eight bytes of the number as they lie in memory, so the key differs between
    // little-endian and big-endian machines and suits use within one process, not storage.
    mix(&bytes, sizeof bytes);
    mix(sha.data(), sha.size());
    return h;
}

}  // namespace wordmere::storage::detail
