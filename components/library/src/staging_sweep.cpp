/*
 * Clears leftovers out of the staging folder and decides which names there belong to jobs. The
 * sweep walks the folder once: it deletes selection copies outright, and in UUID-named job folders
 * it removes the worker outboxes, then the "input" folder if the catalog has no such job. Entries
 * that are not real folders, or whose names fit neither pattern, are left alone.
 */
#include "staging_sweep.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "wordmere/base/ascii.hpp"
#include "wordmere/contracts/wire/outbox_folder.hpp"

namespace wordmere::library::detail {

namespace fs = std::filesystem;

namespace {

bool is_hex(char c) {
    // isxdigit is undefined for negative values, which a plain char may hold, hence the cast.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool is_hyphenated(std::string_view text) {
    // 32 digits and 4 dashes, as 8-4-4-4-12, which puts the dashes at 8, 13, 18 and 23.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

bool is_real_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is not taken for one. An entry
    // that cannot be examined counts as no folder and is skipped.
    const auto status = entry.symlink_status(ec);
    return !ec && fs::is_directory(status);
}

}  // namespace

bool is_uuid_text(std::string_view name) {
    if (name.size() == 32) return std::all_of(name.begin(), name.end(), is_hex);
    if (name.size() == 38 && name.front() == '{' && name.back() == '}') {
        return is_hyphenated(name.substr(1, 36));
    }
    constexpr std::string_view urn = "urn:uuid:";
    if (base::starts_with_ascii_ci(name, urn)) return is_hyphenated(name.substr(urn.size()));
    return is_hyphenated(name);
}

Result<void> remove_worker_outboxes(const fs::path& job_folder) {
    std::error_code ec;
    fs::directory_iterator it(job_folder, ec);
    // A job without a folder has no outboxes, which counts as success.
    if (ec == std::errc::no_such_file_or_directory) return {};
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    // Nothing is deleted until the whole listing has been read without an error.
    std::vector<fs::path> outboxes;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (is_real_folder(*it) &&
            it->path().filename().string().starts_with(contracts::wire::kWorkerOutboxPrefix)) {
            outboxes.push_back(it->path());
        }
    }
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    for (const auto& outbox : outboxes) {
        fs::remove_all(outbox, ec);
        if (ec) return std::unexpected(AppError::from_io_error(ec));
    }
    return {};
}

Result<void> sweep_staging(const fs::path& staging, storage::LibraryCatalog& catalog) {
    std::error_code ec;
    fs::directory_iterator it(staging, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        if (!is_real_folder(entry)) continue;
        const std::string name = entry.path().filename().string();
        if (name.size() >= 8 && name.starts_with(".source-")) {
            fs::remove_all(entry.path(), ec);
            if (ec) return std::unexpected(AppError::from_io_error(ec));
            continue;
        }
        if (!is_uuid_text(name)) continue;
        // Whether or not its job still exists: no worker run outlives the Core that started it.
        if (auto r = remove_worker_outboxes(entry.path()); !r) return r;
        const fs::path input = entry.path() / "input";
        if (!fs::is_directory(fs::symlink_status(input, ec))) continue;
        auto job = catalog.load_job(name);
        // A failed lookup ends the sweep, since it does not prove that the job is gone and its
        // sources may still be needed.
        if (!job) return std::unexpected(std::move(job.error()));
        if (*job) continue;
        fs::remove_all(input, ec);
        if (ec) return std::unexpected(AppError::from_io_error(ec));
        // A folder that still holds something else makes this fail, which is expected, so the
        // error is dropped.
        fs::remove(entry.path(), ec);  // only when nothing else is left in it
        ec.clear();
    }
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    return {};
}

}  // namespace wordmere::library::detail
