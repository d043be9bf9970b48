/*
 * Opens a ZIP with libzip after the directory has been read and checked separately, and serves its
 * files as byte streams. ZipArchive::open lists the members with their libzip indices; open_member
 * and open_text_member turn one of them into a ByteReader, and dsl_members picks dictionaries by
 * name. The streams draw on the archive's handle, so the ZipArchive must stay alive while they are
 * read.
 */
#include "archive.hpp"

#include <fcntl.h>
#include <zip.h>

#include <algorithm>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/modules/zip_agreement.hpp"
#include "wordmere/modules/zip_directory.hpp"

namespace wordmere::import_dsl {

namespace {

model::AppError unreadable() {
    return model::AppError::make(model::code::importer_source_unreadable,
                                 "Не удалось прочитать архив словаря");
}

// Used when the archive opens but its directory fails the checks; failures to open or read it go
// through unreadable().
model::AppError refused() {
    return model::AppError::make(model::code::invalid_archive, "Не удалось прочитать ZIP");
}

// The directory as our own reader finds it, each local header checked against it and no two
// entries sharing stored bytes. An archive whose entries overlap would give the same bytes again
// for every entry that reuses them.
modules::ZipRead<std::vector<modules::ZipDirectoryEntry>> read_checked_directory(int fd) {
    auto end = modules::find_zip_end(fd);
    if (!end) return std::unexpected(end.error());
    auto stored = modules::read_zip_directory(fd, *end);
    if (!stored) return stored;
    if (auto checked = modules::check_stored_entries(fd, *stored); !checked) {
        return std::unexpected(checked.error());
    }
    return stored;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // The cast matters: std::tolower is undefined for a negative char, which the bytes of a
    // non-ASCII name can be.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Owns the open member and closes it. `size` is what the archive declares and does not limit
// read(); consumed_ counts the expanded bytes actually delivered.
class MemberBytes : public ByteReader {
  public:
    MemberBytes(zip_file_t* file, std::uint64_t size) : file_(file), size_(size) {}
    ~MemberBytes() override { zip_fclose(file_); }
    model::Result<std::size_t> read(char* out, std::size_t size) override {
        // Zero at the end of the member is passed on as a plain result; only a negative count is
        // an error.
        const zip_int64_t n = zip_fread(file_, out, size);
        if (n < 0) return std::unexpected(unreadable());
        consumed_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
    std::uint64_t consumed() const override { return consumed_; }
    std::uint64_t file_size() const override { return size_; }

  private:
    zip_file_t* file_;
    std::uint64_t size_;
    std::uint64_t consumed_ = 0;
};

}  // namespace

struct ZipArchive::Impl {
    zip_t* zip = nullptr;
    ~Impl() {
        // Discarding releases the handle without writing to the archive. The handle is still null
        // when open() fails early.
        if (zip) zip_discard(zip);
    }
};

// Defined here because unique_ptr can delete Impl only where the type is complete.
ZipArchive::~ZipArchive() = default;

model::Result<std::unique_ptr<ZipArchive>> ZipArchive::open(const std::filesystem::path& path) {
    std::unique_ptr<ZipArchive> out(new ZipArchive());
    out->impl_ = std::make_unique<Impl>();
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(unreadable());
    // Read before the library takes the descriptor, which it replaces by a copy of its own.
    const auto stored = read_checked_directory(fd.get());
    int error = 0;
    out->impl_->zip = zip_fdopen(fd.get(), ZIP_RDONLY, &error);
    // Tested before `stored`, so a file libzip cannot open is reported as unreadable even if the
    // directory reading failed too. Until the release below, `fd` still closes the descriptor on
    // return.
    if (out->impl_->zip == nullptr) return std::unexpected(unreadable());
    (void)fd.release();  // the archive owns the descriptor now
    // The library must list the entries our reading checked, or it would expand others.
    if (!stored || !modules::library_lists_directory(out->impl_->zip, *stored)) {
        return std::unexpected(refused());
    }
    const zip_int64_t count = zip_get_num_entries(out->impl_->zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(out->impl_->zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        if (st.name == nullptr) continue;
        std::string name = st.name;
        if (name.empty() || name.back() == '/') continue;
        // The index is libzip's, not the position in members_: entries "a/" and "a/x.dsl" give one
        // member with index 1. A size the archive does not state becomes 0.
        out->members_.push_back({static_cast<std::uint64_t>(i), std::move(name),
                                 (st.valid & ZIP_STAT_SIZE) ? st.size : 0});
    }
    return out;
}

model::Result<std::unique_ptr<ByteReader>> ZipArchive::open_member(const Member& member) {
    zip_file_t* file = zip_fopen_index(impl_->zip, member.index, 0);
    if (file == nullptr) return std::unexpected(unreadable());
    return std::make_unique<MemberBytes>(file, member.size);
}

model::Result<std::unique_ptr<ByteReader>> ZipArchive::open_text_member(const Member& member) {
    auto bytes = open_member(member);
    if (!bytes) return bytes;
    char head[2] = {};
    auto n = (*bytes)->read(head, 2);
    if (!n) return std::unexpected(n.error());
    // Reopen to start over: members cannot seek once they are compressed.
    bytes = open_member(member);
    if (!bytes) return bytes;
    // Gzip is recognised by its first two bytes, 1F 8B, not by the name, so a ".dsl" member that
    // is gzip gets inflated too. A read of fewer than two bytes counts as plain text.
    if (*n == 2 && static_cast<unsigned char>(head[0]) == 0x1F &&
        static_cast<unsigned char>(head[1]) == 0x8B) {
        return inflating_bytes(std::move(*bytes));
    }
    return bytes;
}

std::vector<std::string> dsl_members(const ZipArchive& archive) {
    std::vector<std::string> out;
    for (const auto& member : archive.members()) {
        const std::string lower = lower_ascii(member.name);
        // Only the comparison ignores case: "A.DSL.DZ" matches and is returned with its spelling
        // unchanged.
        if (lower.ends_with(".dsl") || lower.ends_with(".dsl.dz")) out.push_back(member.name);
    }
    return out;
}

}  // namespace wordmere::import_dsl
