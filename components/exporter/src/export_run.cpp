/*
 * Exports one dictionary as a named folder inside the user's export folder, so that the folder
 * appears there whole or not at all. run_named_export makes a staging folder there, enters it in a
 * journal, lets the built-in DSL writer or a module fill its "pair" subfolder, names the files
 * after the result and renames "pair" into place. The journal record holds the staging path, and a
 * marker in the staging folder holds the record's name. After an interrupted run,
 * sweep_export_leftovers deletes a staging folder only when the two agree.
 */
#include "wordmere/exporter/export_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "wordmere/base/random.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/exporter/dsl_text.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/codes/exporter.hpp"
#include "wordmere/records/helpers.hpp"
#include "wordmere/sources/names.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::exporter {

namespace fs = std::filesystem;
using contracts::wire::NativePathV1;
using model::AppError;

namespace {

// Used both to create the staging folder and to recognise it in the sweep. After a change here the
// sweep would pass over folders made under the old prefix.
constexpr std::string_view kStagingPrefix = ".wordmere-export-";
constexpr std::string_view kRecordPrefix = "pending-";
constexpr std::string_view kOwnerMarker = ".wordmere-owner";
constexpr std::string_view kDefaultName = "Словарь";
// Upper bounds in bytes for what the sweep reads back. A longer record or marker counts as
// unreadable, and then nothing is deleted on its word.
constexpr std::size_t kRecordLimit = 16384;
constexpr std::size_t kMarkerLimit = 256;

std::unexpected<AppError> io_failure(int error_number) {
    return std::unexpected(AppError::from_errno(error_number));
}

std::unexpected<AppError> destination_exists() {
    return model::fail(model::code::export_destination_exists,
                       "Результат с таким именем уже существует");
}

// Six letters or digits, one for each random byte: byte 200 gives 200 % 62 = 14, the letter O. The
// name need not be unique, because the caller creates the file with O_EXCL and draws again when it
// is taken.
Result<std::string> random_suffix() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<std::byte, 6> bytes{};
    if (auto filled = base::random_bytes(bytes); !filled) {
        return std::unexpected(AppError::from_io_error(filled.error()));
    }
    std::string out;
    for (const std::byte b : bytes) {
        out.push_back(kAlphabet[static_cast<unsigned char>(b) % kAlphabet.size()]);
    }
    return out;
}

// lstat: 0 with the status, or the errno.
int stat_no_follow(const fs::path& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

// A link to a directory gives false, and so does any lstat failure, so callers treat "cannot tell"
// as "no".
bool is_real_directory(const fs::path& path) {
    struct stat st {};
    return stat_no_follow(path, st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> write_all(int fd, std::string_view bytes) {
    // One write may take only part of the data, so the view shrinks by what was taken until it is
    // empty. Empty input makes no system call and succeeds.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_failure(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Serves files and folders alike: fsync works on a descriptor opened for reading. The extra flag
// makes open fail on the wrong kind of path, O_NOFOLLOW for a link and O_DIRECTORY for anything
// but a folder.
Result<void> sync_path(const fs::path& path, int flags) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (!fd) return io_failure(errno);
    if (::fsync(fd.get()) != 0) return io_failure(errno);
    return {};
}

// A new file holding `bytes`, on the disk before this returns; `taken` tells a name in use.
Result<void> write_new_file(const fs::path& path, std::string_view bytes, bool* taken = nullptr) {
    // O_EXCL makes the existence test and the creation one step, and it also fails on a link, even
    // a dangling one. Mode 0600 keeps the file to its owner.
    base::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        if (taken != nullptr) *taken = errno == EEXIST;
        return io_failure(errno);
    }
    // The steps sit in a lambda so that each failure comes out at one place, where the file is
    // unlinked. The unlink is right only because this call created the file; a name already in use
    // has returned above.
    const auto written = [&]() -> Result<void> {
        if (auto w = write_all(fd.get(), bytes); !w) return w;
        if (::fsync(fd.get()) != 0) return io_failure(errno);
        // Closing can be where a write error first shows, and a destructor could not report it, so
        // the result is checked here.
        if (const int error = fd.close(); error != 0) return io_failure(error);
        return {};
    }();
    if (!written) ::unlink(path.c_str());  // no half-written record or marker stays
    return written;
}

// A regular file (not a link) of at most `limit` bytes, read whole; none otherwise.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    // The checks use the open descriptor, so they describe the very file that is read below, even
    // if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > limit) {
        return std::nullopt;
    }
    // The buffer has one byte more than the limit, so that an oversized file shows itself: with a
    // limit of 256, reading 257 bytes means too long, while exactly 256 is accepted.
    std::string out(limit + 1, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return std::nullopt;  // grew since the check
    out.resize(got);
    return out;
}

// Every file of the finished output on the disk, then the folder itself, before it is renamed
// into the user's folder.
Result<void> flush_folder(const fs::path& folder) {
    std::error_code ec;
    // Walks one level and flushes regular files only; links and subfolders are passed over. A
    // failed step of the iterator lands in ec, ends the loop and is returned after it.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_regular_file(status)) {
            if (auto synced = sync_path(it->path(), O_NOFOLLOW); !synced) return synced;
        }
    }
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    return sync_path(folder, O_DIRECTORY);
}

// renameat2 without replacing; 0 or the errno.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    // The kernel tests for the target and renames in one step, so of two exports after the same
    // name only one gets it. A plain rename would silently replace an empty folder.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                            : errno;
}

// Tries names until one is free. For "Latin" the order is "Latin", "Latin (2)", "Latin (3)". A
// name the user asked for is never altered: if it is taken, the export fails instead.
Result<fs::path> move_into_place(const fs::path& output, const fs::path& folder,
                                 const std::string& name, bool requested,
                                 const CancelToken& cancel) {
    // The contents must reach the disk before the rename; otherwise a power cut could leave the
    // final name on a folder with empty or partial files.
    if (auto flushed = flush_folder(output); !flushed) return std::unexpected(flushed.error());
    fs::path target = folder / name;
    for (unsigned counter = 2;; ++counter) {
        const int error = rename_no_replace(output, target);
        if (error == 0) {
            // The new name is an entry of the parent folder, so that folder is flushed too before
            // success is reported.
            if (auto synced = sync_path(folder, O_DIRECTORY); !synced) {
                return std::unexpected(synced.error());
            }
            return target;
        }
        // The error number alone does not decide. If something now has the target's name, this was
        // a collision; if nothing has, the rename failed for another reason and its own error goes
        // back.
        auto exists = path_exists_no_follow(target);
        if (!exists) return std::unexpected(std::move(exists.error()));
        if (!*exists) return io_failure(error);
        if (requested) return destination_exists();
        // Checked on each retry, so that a long row of taken names can still be cancelled.
        if (auto checked = cancel.check(); !checked) return std::unexpected(checked.error());
        target = folder / (name + " (" + std::to_string(counter) + ")");
    }
}

// The exporters write under one fixed stem; a user finds the result by the dictionary's name,
// so each "dictionary.<rest>" file takes the result's name as its stem. The rest keeps what
// importers look for beside a dictionary (".dsl.files.zip", ".mdd", ".1.mdd").
Result<void> name_output_files(const fs::path& output, const std::string& name) {
    static constexpr std::string_view kStem = "dictionary.";
    // Names are gathered first and renamed afterwards, since a folder changed during iteration may
    // show a renamed file again or leave one out.
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
        std::string file = it->path().filename().string();
        if (file.starts_with(kStem) && it->symlink_status(ec).type() == fs::file_type::regular) {
            found.push_back(std::move(file));
        }
        if (ec) break;
    }
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    for (const auto& file : found) {
        // With the name "Latin", "dictionary.dsl.files.zip" loses its first 11 characters and
        // becomes "Latin.dsl.files.zip".
        const std::string renamed = name + "." + file.substr(kStem.size());
        // A result called "dictionary" keeps its file names. Renaming a file to itself would fail
        // here, because the target exists.
        if (renamed == file) continue;
        if (const int error = rename_no_replace(output / file, output / renamed); error != 0) {
            return io_failure(error);
        }
    }
    return {};
}

// Fills the output folder and hands it on. A null exporter selects the built-in DSL writer, any
// other the module callback; both must be finished before the files are renamed. Clean-up after a
// failure is left to run_named_export.
Result<fs::path> export_body(const NamedExport& request, const fs::path& staging,
                             const fs::path& folder, const std::string& name, bool requested,
                             const CancelToken& cancel, const ExportProgress& progress,
                             const ModuleExportRun& module_run) {
    // A folder of its own inside staging, so that the owner marker beside it does not travel into
    // the user's result. Once renamed it is the result folder, hence the wider mode 0755.
    const fs::path output = staging / "pair";
    if (::mkdir(output.c_str(), 0755) != 0) return io_failure(errno);
    if (request.exporter != nullptr) {
        contracts::wire::ExportStartBody body{
            NativePathV1::from_path(request.package), request.details.dictionary_id,
            request.details.dictionary_version, request.details.content_sha256,
            NativePathV1::from_path(output)};
        // An empty callback means that no module can be run here. This is reported as a missing
        // capability before anything is written.
        if (!module_run) {
            return model::fail(model::code::capability_unavailable,
                               "Нужен совместимый модуль экспорта MDX/MDD");
        }
        auto exported = module_run(*request.exporter, body, cancel, progress);
        if (!exported) return std::unexpected(std::move(exported.error()));
    } else {
        auto package = storage::PackageReader::open(request.package);
        if (!package) return std::unexpected(std::move(package.error()));
        if (auto written = write_dsl_export(*package, output, cancel, progress); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    // A cancellation that came at the last moment still wins: nothing is moved.
    if (auto checked = cancel.check(); !checked) return std::unexpected(checked.error());
    if (auto renamed = name_output_files(output, name); !renamed) {
        return std::unexpected(renamed.error());
    }
    return move_into_place(output, folder, name, requested, cancel);
}

// The worker's error output would go with the staging folder; the latest one is kept beside the
// journal instead, so that a failed module export leaves its diagnostic.
void keep_worker_error_output(const fs::path& output, const fs::path& journal_folder) {
    // Best effort: errors are dropped, because the export has already failed with an error of its
    // own. The first matching file is moved and ends the search.
    std::error_code ec;
    for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (!file.starts_with("worker-") || !file.ends_with(".stderr")) continue;
        if (!fs::is_regular_file(it->symlink_status(ec)) || ec) continue;
        if (!is_real_directory(journal_folder)) return;
        fs::rename(it->path(), journal_folder / kLastWorkerErrorFile, ec);
        return;
    }
}

}  // namespace

// Applied to requested and derived names alike. It gives true for names that cannot serve as file
// names on Linux or Windows.
bool is_invalid_export_name(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return true;
    // The size counts bytes, so 110 Cyrillic letters already reach it. With ".dsl.files.zip"
    // added, 220 becomes 234 bytes, still within the usual 255 for one file name.
    if (name.size() > 220) return true;
    if (!sources::is_plain_file_name(name)) return true;
    if (name.find('"') != std::string_view::npos) return true;
    // Windows reserves device names with any extension, so only the part before the first dot is
    // compared: "con.old" gives "CON". Only ASCII letters are raised, which keeps the result
    // independent of the locale.
    std::string stem(name.substr(0, name.find('.')));
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    // "COM1" and "lpt9.txt" are refused, while "COM10" has five characters and passes.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '0' && stem[3] <= '9';
}

std::string default_export_name(std::string_view title) {
    // Trims white space and dots together, from both ends.
    std::string_view rest = title;
    // Removing dots can uncover spaces and the other way round, so passes repeat until the length
    // stays the same. ". .A" becomes " .A", then "A", and the third pass changes nothing.
    for (;;) {
        const std::string_view trimmed = trim_unicode_space(rest);
        std::size_t begin = 0;
        std::size_t end = trimmed.size();
        while (begin < end && trimmed[begin] == '.')
            ++begin;
        while (end > begin && trimmed[end - 1] == '.')
            --end;
        const std::string_view next = trimmed.substr(begin, end - begin);
        if (next.size() == rest.size()) break;
        rest = next;
    }
    std::string name = records::sanitize_file_name(rest);
    if (name.size() > 180) {
        // Backs up over UTF-8 continuation bytes, whose top bits are 10, so that no character is
        // split. If byte 180 is the second byte of a Cyrillic letter, the cut moves to 179 and the
        // whole letter goes.
        std::size_t cut = 180;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    // The cut can leave a dot or a space at the end, so the end is trimmed once more.
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    // Covers an empty title as well as one that ends up as a reserved name such as "NUL".
    if (is_invalid_export_name(name)) return std::string(kDefaultName);
    return name;
}

std::string export_result_name(std::string_view title,
                               const std::optional<std::string>& requested) {
    // A requested name is only trimmed, not repaired: run_named_export refuses a bad one, where a
    // bad title quietly gets a substitute.
    if (requested) return std::string(trim_unicode_space(*requested));
    return default_export_name(title);
}

std::string export_file_name(std::string_view result_name, bool module_output) {
    return std::string(result_name) + (module_output ? ".mdx" : ".dsl");
}

// A dangling link counts as existing, as it occupies the name. Only ENOENT means absent; any other
// failure, such as a denied permission, is an error and not a "no".
Result<bool> path_exists_no_follow(const fs::path& path) {
    struct stat st {};
    const int error = stat_no_follow(path, st);
    if (error == 0) return true;
    if (error == ENOENT) return false;
    return io_failure(error);
}

// Links journal and staging folder in both directions and returns the record's path, which the
// caller must remove once the staging folder is gone. The record is written first because the
// marker needs its name.
Result<fs::path> record_export_staging(const fs::path& journal_folder, const fs::path& staging) {
    std::error_code ec;
    fs::create_directories(journal_folder, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    // create_directories is content with a link to a folder; this check is not.
    struct stat st {};
    if (const int error = stat_no_follow(journal_folder, st); error != 0) return io_failure(error);
    if (!S_ISDIR(st.st_mode)) {
        return model::fail(model::code::export_journal_invalid,
                           "Каталог восстановления экспорта недоступен");
    }
    const std::string content = json::to_text(NativePathV1::from_path(staging));
    fs::path record;
    for (;;) {
        auto suffix = random_suffix();
        if (!suffix) return std::unexpected(std::move(suffix.error()));
        record = journal_folder / (std::string(kRecordPrefix) + *suffix);
        bool taken = false;
        auto written = write_new_file(record, content, &taken);
        if (written) break;
        if (taken) continue;  // draw another name
        return std::unexpected(std::move(written.error()));
    }
    auto marked = write_new_file(staging / kOwnerMarker, record.filename().string());
    if (!marked) {
        // Without a marker the record could never lead to a deletion, so it is taken back. A
        // failure to remove it is ignored in favour of the first error.
        fs::remove(record, ec);
        return std::unexpected(std::move(marked.error()));
    }
    // write_new_file has flushed the record's bytes but not its name, which belongs to the journal
    // folder.
    if (auto synced = sync_path(journal_folder, O_DIRECTORY); !synced) {
        fs::remove(record, ec);
        return std::unexpected(synced.error());
    }
    return record;
}

// Deletes whole folders on the word of a small file, so every doubt skips the record and leaves
// both alone. Nothing here tells a running export from a dead one: call it only while no export
// uses this journal folder.
void sweep_export_leftovers(const fs::path& journal_folder) {
    if (!is_real_directory(journal_folder)) return;
    std::error_code ec;
    for (fs::directory_iterator it(journal_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path record = it->path();
        const std::string record_name = record.filename().string();
        if (!base::is_valid_utf8(record_name) || !record_name.starts_with(kRecordPrefix)) continue;
        const auto content = read_small_file(record, kRecordLimit);
        if (!content) continue;
        auto native = json::from_text<NativePathV1>(*content);
        if (!native) continue;
        auto staging = NativePathV1::to_path(*native);
        // A relative path would be resolved against the current working directory, which has
        // nothing to do with the export.
        if (!staging || !staging->is_absolute()) continue;
        const std::string staging_name = staging->filename().string();
        if (!base::is_valid_utf8(staging_name) || !staging_name.starts_with(kStagingPrefix)) {
            continue;
        }
        std::error_code step;
        struct stat st {};
        const int error = stat_no_follow(*staging, st);
        if (error == ENOENT) {
            // The folder went before its record could: nothing is left to clean but the record,
            // unless the export folder itself is away (an unmounted drive) and may come back.
            if (is_real_directory(staging->parent_path())) fs::remove(record, step);
            continue;
        }
        if (error != 0 || !S_ISDIR(st.st_mode)) continue;
        // run_named_export stages below a canonical folder, so the recorded path normally equals
        // its canonical form. A difference means that some part of it now leads elsewhere through
        // a link.
        const fs::path canonical = fs::canonical(*staging, step);
        if (step || canonical != *staging) continue;
        // The prefix alone is no proof of ownership. The marker must name this very record, so a
        // copied or renamed record deletes nothing.
        const auto owner = read_small_file(*staging / kOwnerMarker, kMarkerLimit);
        if (!owner || *owner != record_name) continue;
        fs::remove_all(*staging, step);
        // The record goes last and only after a complete removal; otherwise the rest of the folder
        // would have no trace in the journal.
        if (!step) fs::remove(record, step);
    }
}

Result<fs::path> run_named_export(const NamedExport& request, const CancelToken& cancel,
                                  const ExportProgress& progress,
                                  const ModuleExportRun& module_run) {
    const std::string name = export_result_name(request.details.title, request.name);
    if (auto checked = cancel.check(); !checked) return std::unexpected(checked.error());
    const bool requested = request.name.has_value();
    if (is_invalid_export_name(name)) {
        return model::fail(model::code::export_name_invalid, "Некорректное имя результата");
    }
    std::error_code ec;
    // Resolved once, so that later steps agree on one path and the sweep's canonical comparison
    // holds. A folder that does not exist fails here.
    const fs::path folder = fs::canonical(request.export_folder, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    // Saves the user a long export that would end in a collision. It is only an early answer,
    // since the name can still be taken before the final rename.
    if (requested) {
        auto exists = path_exists_no_follow(folder / name);
        if (!exists) return std::unexpected(std::move(exists.error()));
        if (*exists) return destination_exists();
    }
    // Made inside the destination folder because a rename works only within one file system.
    auto staging_dir = storage::create_temp_dir(kStagingPrefix, "", 6, folder);
    if (!staging_dir) return std::unexpected(AppError::from_io_error(staging_dir.error()));
    const fs::path staging = staging_dir->path();
    auto record = record_export_staging(request.journal_folder, staging);
    if (!record) return std::unexpected(std::move(record.error()));  // the handle removes it
    staging_dir->keep();  // from here the journal covers it

    // An empty callback is replaced by one that does nothing, so the code below can call it
    // without a test.
    const ExportProgress report = progress ? progress : [](std::uint8_t) {};
    auto outcome =
        export_body(request, staging, folder, name, requested, cancel, report, module_run);
    // Must come before the staging folder is removed, as the worker's error output lies in it.
    if (!outcome && request.exporter != nullptr) {
        keep_worker_error_output(staging / "pair", request.journal_folder);
    }
    // Runs after success and failure alike. A failed removal does not change the outcome: the
    // record then stays for the sweep.
    fs::remove_all(staging, ec);
    if (!ec) fs::remove(*record, ec);
    return outcome;
}

}  // namespace wordmere::exporter
