/*
 * Opens a package folder for reading and answers lookups of entries, headwords and resources from
 * its SQLite file. Opening checks the file types, leftover journals and the manifest before a
 * connection is made, and the queries then share that one read-only connection. Resource bytes lie
 * outside the database as files named by resource id. To reach them, the id is checked, its row is
 * looked up, the path is confirmed to lie inside the package, and the opened file is compared with
 * the row. Database errors are turned into application errors at the edge of the public calls.
 */
#include "wordmere/storage/package_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common.hpp"
#include "file_util.hpp"
#include "messages.hpp"
#include "model_io.hpp"
#include "resource_file.hpp"
#include "wordmere/storage/package_format.hpp"

namespace wordmere::storage {

namespace fs = std::filesystem;
using detail::fail_package_db;

namespace {

std::unexpected<AppError> not_a_plain_file() {
    return model::fail(model::code::unsafe_resource_path, "Ожидался обычный файл внутри пакета");
}

// Relies on the column order resource_id, key, mime, bytes, sha256, which the three SELECT
// statements on resources share. Changing one of them means changing this too.
DbResult<PackageResource> read_resource(const Row& row) {
    PackageResource r;
    auto id = sqlite_row_get_string(row, 0);
    if (!id) return db_fail(std::move(id.error()));
    auto key = sqlite_row_get_string(row, 1);
    if (!key) return db_fail(std::move(key.error()));
    auto mime = sqlite_row_get_string(row, 2);
    if (!mime) return db_fail(std::move(mime.error()));
    auto bytes = sqlite_row_get(row, 3);
    if (!bytes) return db_fail(std::move(bytes.error()));
    auto sha = sqlite_row_get_string(row, 4);
    if (!sha) return db_fail(std::move(sha.error()));
    r.resource_id = std::move(*id);
    r.key = std::move(*key);
    r.mime = std::move(*mime);
    r.bytes = *bytes;
    r.sha256 = std::move(*sha);
    return r;
}

// The columns parent_id, source_order, data starting at `first`; `data` decoded.
Result<PackageEntry> read_entry(const Row& row, int first) {
    // entry_id stays unset here, since the column sits elsewhere or is not selected; both callers
    // fill it in. They pass 0 or 1 as `first`, depending on whether entry_id leads the row.
    PackageEntry e;
    auto parent = sqlite_row_get_text(row, first);
    if (!parent) return fail_package_db(std::move(parent.error()));
    auto order = sqlite_row_get_int(row, first + 1);
    if (!order) return fail_package_db(std::move(order.error()));
    auto data = sqlite_row_get_string_view(row, first + 2);
    if (!data) return fail_package_db(std::move(data.error()));
    auto entry = detail::parse_entry(*data);
    if (!entry) return std::unexpected(AppError::invalid_data());
    e.parent_id = std::move(*parent);
    e.source_order = *order;
    e.entry = std::move(*entry);
    return e;
}

// Exactly 64 lowercase hex digits. Such a name holds no slash or dot, so joined to a folder it
// cannot lead out of it.
bool is_resource_id(std::string_view id) {
    return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Component by component, never by text prefix.
bool is_within(const fs::path& inner, const fs::path& outer) {
    // With outer "/p/resources" and inner "/p/resources2/x", the third components differ and the
    // answer is false, although the text of one begins with the other. Equal paths count as
    // within.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

Result<PackageReader> PackageReader::open(const fs::path& folder) {
    // lstat does not follow links, so a link in place of the manifest or the database is seen as a
    // link and refused.
    for (std::string_view name : {kManifestFile, kContentFile}) {
        struct stat st {};
        if (::lstat((folder / name).c_str(), &st) != 0) {
            return std::unexpected(AppError::from_errno(errno));
        }
        if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return not_a_plain_file();
        // FIFOs, sockets and devices are no plain files either.
        if (!S_ISREG(st.st_mode)) return not_a_plain_file();
    }
    // A leftover log or rollback journal may hold changes that the main file lacks, or undo some
    // that it has. Such a package is refused before SQLite gets to see it. ENOENT alone lets the
    // loop go on; another error means that absence was not established.
    for (std::string_view name : {"content.sqlite-wal", "content.sqlite-journal"}) {
        struct stat st {};
        if (::lstat((folder / name).c_str(), &st) == 0) {
            return model::fail(model::code::invalid_package,
                               "Пакет словаря содержит незавершённый журнал SQLite");
        }
        if (errno != ENOENT) return std::unexpected(AppError::from_errno(errno));
    }
    // The path may have changed since lstat, so this open tests the file type again. The manifest
    // is then read through the descriptor obtained, not by path.
    auto manifest_file = detail::open_package_file(folder / kManifestFile);
    if (!manifest_file) return std::unexpected(std::move(manifest_file.error()));
    auto manifest = detail::read_manifest(std::move(manifest_file->fd));
    if (!manifest) return std::unexpected(AppError::invalid_data());
    if (manifest->schema_version != 1) {
        return model::fail(model::code::unsupported_package_version,
                           "Версия пакета не поддерживается");
    }
    // These two fields later serve as folder names in package_version_dir, so a manifest with
    // unusable ones is turned away at once.
    if (auto r = validate_identifier(manifest->package.dictionary_id); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = validate_identifier(manifest->package.dictionary_version); !r) {
        return std::unexpected(std::move(r.error()));
    }
    auto conn =
        DatabaseConnection::open(folder / kContentFile, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return fail_package_db(std::move(conn.error()));
    if (auto r = conn->set_busy_timeout(5000); !r) return fail_package_db(std::move(r.error()));
    // A second barrier next to the read-only flag: SQLite then refuses statements that would
    // change the database.
    if (auto r = conn->execute_batch("PRAGMA query_only=ON;"); !r) {
        return fail_package_db(std::move(r.error()));
    }
    return PackageReader(folder, std::move(*manifest), std::move(*conn));
}

Result<PackageEntry> PackageReader::load_entry(std::string_view entry_id) {
    auto stmt = conn_.prepare("SELECT parent_id,source_order,data FROM entries WHERE entry_id=?1");
    if (!stmt) return fail_package_db(std::move(stmt.error()));
    if (auto b = stmt->bind(entry_id); !b) return fail_package_db(std::move(b.error()));
    auto s = stmt->step();
    if (!s) return fail_package_db(std::move(s.error()));
    // step yields false when no row matched, which is a normal outcome for SQLite but an error for
    // the caller of this method.
    if (!*s) return model::fail(model::code::entry_not_found, "Статья не найдена");
    auto entry = read_entry(stmt->row(), 0);
    if (!entry) return entry;
    entry->entry_id = std::string(entry_id);
    return entry;
}

Result<std::vector<PackageEntry>> PackageReader::entries_page(std::optional<std::int64_t> after,
                                                              std::uint32_t limit) {
    // A limit of 0 becomes 1 and a limit of 1000 becomes 256, so a page has a bounded size and a
    // full table never comes back as an empty page.
    const std::int64_t effective = std::clamp<std::int64_t>(limit, 1, 256);
    auto stmt = conn_.prepare(
        "SELECT entry_id,parent_id,source_order,data FROM entries WHERE source_order>?1 ORDER BY "
        "source_order LIMIT ?2");
    if (!stmt) return fail_package_db(std::move(stmt.error()));
    // Without `after` the bound is -1, so an entry with source_order 0 is included. To go on, the
    // caller passes the source_order of the last entry received; the comparison is strict, so that
    // entry does not come again.
    if (auto b = stmt->bind(after.value_or(-1), effective); !b)
        return fail_package_db(std::move(b.error()));
    std::vector<PackageEntry> page;
    // The row callback can return database failures only, while read_entry gives an application
    // error. The real error is kept here and the no_rows failure merely stops the loop.
    std::optional<AppError> failure;
    auto r = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto id = sqlite_row_get_string(row, 0);
        if (!id) return db_fail(std::move(id.error()));
        auto entry = read_entry(row, 1);
        if (!entry) {
            failure = std::move(entry.error());
            return db_fail(DatabaseFailure::of(DatabaseFailureKind::no_rows));
        }
        entry->entry_id = std::move(*id);
        page.push_back(std::move(*entry));
        return {};
    });
    // Must be tested before `r`, otherwise the substitute no_rows failure would be reported in
    // place of the real cause.
    if (failure) return std::unexpected(std::move(*failure));
    if (!r) return fail_package_db(std::move(r.error()));
    return page;
}

Result<std::vector<HeadwordMatch>> PackageReader::find_by_headword(
    std::string_view form, std::optional<std::string_view> text, std::uint32_t limit) {
    // The bound values follow the numbers of the placeholders, not their place in the text: form
    // is ?1, the limit ?2 and text ?3. An absent text is bound as NULL, which switches the h.text
    // condition off. DISTINCT keeps an entry from appearing twice when several of its headwords
    // share the normalized form.
    const std::int64_t effective = std::clamp<std::int64_t>(limit, 1, 51);
    auto stmt = conn_.prepare(
        "SELECT DISTINCT e.entry_id,e.display_headword FROM headwords h JOIN entries e ON "
        "e.entry_id=h.entry_id WHERE h.normalized=?1 AND (?3 IS NULL OR h.text=?3) ORDER BY "
        "e.entry_id LIMIT ?2");
    if (!stmt) return fail_package_db(std::move(stmt.error()));
    if (auto b = stmt->bind(form, effective, text); !b)
        return fail_package_db(std::move(b.error()));
    std::vector<HeadwordMatch> matches;
    auto r = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto id = sqlite_row_get_string(row, 0);
        if (!id) return db_fail(std::move(id.error()));
        auto shown = sqlite_row_get_string(row, 1);
        if (!shown) return db_fail(std::move(shown.error()));
        matches.push_back({std::move(*id), std::move(*shown)});
        return {};
    });
    if (!r) return fail_package_db(std::move(r.error()));
    return matches;
}

Result<std::vector<HeadwordMatch>> PackageReader::find_entries_by_headword(
    std::string_view search_form, std::uint32_t limit) {
    return find_by_headword(search_form, std::nullopt, limit);
}

Result<std::vector<HeadwordMatch>> PackageReader::find_entries_by_headword_in(
    std::string_view search_form, std::string_view text, std::uint32_t limit) {
    return find_by_headword(search_form, text, limit);
}

Result<std::optional<PackageResource>> PackageReader::find_resource_by_key(std::string_view key) {
    // The key goes through the same two steps, canonical form and then folding, before it is
    // compared with folded_key. A key that has no canonical form is an error, not a miss.
    auto canonical = canonical_resource_key(key);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    const std::string folded = fold_resource_key(*canonical);
    auto stmt = conn_.prepare(
        "SELECT resource_id,key,mime,bytes,sha256 FROM resources WHERE folded_key=?1");
    if (!stmt) return fail_package_db(std::move(stmt.error()));
    auto row = stmt->query_row(read_resource, folded);
    if (!row) {
        // A missing resource is an ordinary answer here, an empty optional. resource_by_id treats
        // the same case as an error.
        if (row.error().is_no_rows()) return std::optional<PackageResource>();
        return fail_package_db(std::move(row.error()));
    }
    return std::optional<PackageResource>(std::move(*row));
}

Result<PackageResource> PackageReader::resource_by_id(std::string_view resource_id) {
    auto stmt = conn_.prepare(
        "SELECT resource_id,key,mime,bytes,sha256 FROM resources WHERE resource_id=?1 LIMIT 1");
    if (!stmt) return fail_package_db(std::move(stmt.error()));
    auto row = stmt->query_row(read_resource, resource_id);
    if (!row) {
        if (row.error().is_no_rows())
            return model::fail(model::code::resource_not_found, "Ресурс не найден");
        return fail_package_db(std::move(row.error()));
    }
    return std::move(*row);
}

Result<std::vector<PackageResource>> PackageReader::all_resources() {
    // Sorting by key gives the list a repeatable order from one call to the next.
    auto stmt =
        conn_.prepare("SELECT resource_id,key,mime,bytes,sha256 FROM resources ORDER BY key");
    if (!stmt) return fail_package_db(std::move(stmt.error()));
    std::vector<PackageResource> out;
    auto r = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto res = read_resource(row);
        if (!res) return db_fail(std::move(res.error()));
        out.push_back(std::move(*res));
        return {};
    });
    if (!r) return fail_package_db(std::move(r.error()));
    return out;
}

namespace detail {

Result<fs::path> resource_file_in(const fs::path& root, std::string_view resource_id) {
    // Checked before any path is built from the id, because the id becomes a file name below.
    if (!is_resource_id(resource_id)) {
        return model::fail(model::code::unsafe_resource_path, detail::message::bad_resource_id);
    }
    const fs::path folder = root / kResourcesFolder;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
    // Looking at the last component is not enough: if the resources folder itself were a link,
    // regular files behind it would pass the test further down.
    if (S_ISLNK(st.st_mode)) {
        return model::fail(model::code::unsafe_resource_path,
                           "Каталог ресурсов не может быть ссылкой");
    }
    const fs::path file = folder / std::string(resource_id);
    if (::lstat(file.c_str(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
    // Only a regular file: a FIFO, socket or device would hang or never end its readers.
    if (!S_ISREG(st.st_mode)) return not_a_plain_file();
    // realpath allocates its result with malloc, hence the deleter calling free. Both paths are
    // resolved before comparing, because the root may itself be reached through a link. If "/a"
    // leads to "/b", the file resolves below "/b" and would not match a folder still written as
    // "/a".
    std::unique_ptr<char, decltype(&std::free)> real_file(::realpath(file.c_str(), nullptr),
                                                          &std::free);
    if (!real_file) return std::unexpected(AppError::from_errno(errno));
    std::unique_ptr<char, decltype(&std::free)> real_folder(::realpath(folder.c_str(), nullptr),
                                                            &std::free);
    if (!real_folder) return std::unexpected(AppError::from_errno(errno));
    if (!is_within(fs::path(real_file.get()), fs::path(real_folder.get()))) {
        return model::fail(model::code::unsafe_resource_path, "Ресурс находится вне пакета");
    }
    // The path as built from the root is returned, not the resolved one.
    return file;
}

// The error of open_regular_file is a plain number: either kNotRegular or an errno value. ELOOP is
// what open(2) gives for a link it may not follow, so it is reported like any other file of the
// wrong type.
Result<OpenedFile> open_package_file(const fs::path& file) {
    auto opened = open_regular_file(file, true);
    if (!opened) {
        if (opened.error() == kNotRegular || opened.error() == ELOOP) return not_a_plain_file();
        return std::unexpected(AppError::from_errno(opened.error()));
    }
    return std::move(*opened);
}

}  // namespace detail

Result<fs::path> resolve_package_resource_file(PackageReader& reader,
                                               std::string_view resource_id) {
    // Tested ahead of the query, so a malformed id gets its own error instead of "not found".
    if (!is_resource_id(resource_id)) {
        return model::fail(model::code::unsafe_resource_path, detail::message::bad_resource_id);
    }
    // A file alone is not enough: the database must know the id as well, so stray files in the
    // folder are not handed out.
    if (auto row = reader.resource_by_id(resource_id); !row) {
        return std::unexpected(std::move(row.error()));
    }
    return detail::resource_file_in(reader.root(), resource_id);
}

}  // namespace wordmere::storage

namespace wordmere::storage {

// The source is left with -1, which its destructor skips. Otherwise both objects would close the
// same descriptor.
ResourceFile::ResourceFile(ResourceFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      resource_(std::move(other.resource_)) {}

ResourceFile& ResourceFile::operator=(ResourceFile&& other) noexcept {
    // On self-assignment the code below would close the descriptor and then keep its number, so
    // that case is left out. Otherwise the old descriptor is closed first, or it would leak.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        resource_ = std::move(other.resource_);
    }
    return *this;
}

ResourceFile::~ResourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> ResourceFile::read(void* buffer, std::size_t size) {
    const long n = detail::read_some(fd_, buffer, size);
    if (n < 0) return std::unexpected(AppError::from_errno(errno));
    return static_cast<std::size_t>(n);
}

Result<ResourceFile> open_package_resource(PackageReader& reader, std::string_view resource_id) {
    // Resolving has already looked the row up once but returns just the path, so the row is
    // fetched again for its size and for the returned object.
    auto path = resolve_package_resource_file(reader, resource_id);
    if (!path) return std::unexpected(std::move(path.error()));
    auto row = reader.resource_by_id(resource_id);
    if (!row) return std::unexpected(std::move(row.error()));
    auto opened = detail::open_package_file(*path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const auto size = static_cast<std::uint64_t>(opened->st.st_size);
    // The size comes from the opened descriptor, so it belongs to the file that will be read. Only
    // the length is compared here; the sha256 in the row is passed on and not computed.
    if (size != row->bytes) {
        return model::fail(model::code::checksum_mismatch, detail::message::resource_checksum);
    }
    // From here on the ResourceFile owns the descriptor and closes it. Up to this point an early
    // return leaves that to `opened`.
    const int fd = opened->fd.release();
    return ResourceFile(fd, size, std::move(*row));
}

}  // namespace wordmere::storage
