#include "wordmere/storage/package_verify.hpp"

#include <optional>
#include <string_view>

#include "common.hpp"
#include "messages.hpp"
#include "package_file_checks.hpp"
#include "package_verify_detail.hpp"
#include "structure_run.hpp"
#include "wordmere/base/thread.hpp"
#include "writer_checks.hpp"

namespace wordmere::storage {

namespace fs = std::filesystem;
using detail::fail_package_db;

namespace {

// Set when a check running beside the others has failed; those stop at their next chance, since
// the failure found first in the fixed order of the checks is the one reported.
using detail::StopFlag;

// What a check stopped by the flag returns; never reported.
AppError superseded() {
    return AppError::make(model::code::cancelled, model::message::cancelled);
}

Result<std::uint64_t> count(PackageReader& reader, std::string_view sql) {
    auto stmt = reader.connection().prepare(sql);
    if (!stmt) return fail_package_db(std::move(stmt.error()));
    auto counted = query_count_row(*stmt);
    if (!counted) return fail_package_db(std::move(counted.error()));
    return *counted;
}

Result<void> check_content_file(const PackageReader& reader, const CancelToken& token) {
    const auto& manifest = reader.manifest();
    return detail::judge_content(
        detail::read_content(reader.root() / kContentFile, token, nullptr, manifest.content_bytes),
        manifest);
}

// Steps 3 to 5: the counts, then every resource row against its file. A row that `ahead` has
// already checked, the same row at the same place, takes that verdict.
Result<void> check_counts_and_resources(PackageReader& reader, const CancelToken& token,
                                        const StopFlag* stop,
                                        const detail::ResourceFilesRead* ahead = nullptr) {
    const auto& manifest = reader.manifest();
    auto entries = count(reader, "SELECT COUNT(*) FROM entries");
    if (!entries) return std::unexpected(std::move(entries.error()));
    if (*entries != manifest.entries) {
        return model::fail(model::code::invalid_package, detail::message::broken_structure);
    }
    auto resources = count(reader, "SELECT COUNT(*) FROM resources");
    if (!resources) return std::unexpected(std::move(resources.error()));
    if (*resources != manifest.resources) {
        return model::fail(model::code::invalid_package, "Не совпало число ресурсов");
    }

    auto stmt = reader.connection().prepare(detail::kResourceRows);
    if (!stmt) return fail_package_db(std::move(stmt.error()));
    std::optional<AppError> failure;
    std::size_t index = 0;
    auto rows = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
        auto halt = [&](AppError e) {
            failure = std::move(e);
            return db_fail(DatabaseFailure::of(DatabaseFailureKind::no_rows));
        };
        if (auto c = token.check(); !c) return halt(std::move(c.error()));
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return halt(superseded());
        auto read = detail::read_resource_row(row);
        if (!read) return db_fail(std::move(read.error()));
        const std::size_t i = index++;
        if (ahead != nullptr && i < ahead->rows.size() &&
            ahead->rows[i] == detail::row_key(read->id, read->bytes, read->sha)) {
            if (i + 1 == ahead->rows.size() && ahead->failure) return halt(*ahead->failure);
            return {};
        }
        if (auto r = detail::check_resource_file(reader.root(), read->id, read->bytes, read->sha,
                                                 token, stop);
            !r) {
            return halt(std::move(r.error()));
        }
        return {};
    });
    if (failure) return std::unexpected(std::move(*failure));
    if (!rows) return fail_package_db(std::move(rows.error()));
    return {};
}

using detail::Interrupt;

// Steps 3 to 6 on the reader's connection (the counts, the resources, the whole-file check and
// the foreign keys, in that order), the table checks beside them on connections of their own; or,
// when the structural checks already run beside (`early`), the counts and resources alone.
std::optional<AppError> check_database(PackageReader& reader, const CancelToken& token,
                                       StopFlag& stop, Interrupt& interrupt,
                                       detail::StructureCheck* early) {
    if (early != nullptr) {
        if (auto r = check_counts_and_resources(reader, token, &stop, &early->resource_files());
            !r) {
            early->stop();
            return r.error();
        }
        return early->wait();
    }
    auto& conn = reader.connection();
    detail::StructureRun structure(reader.root() / kContentFile, reader.manifest().content_bytes,
                                   interrupt);
    if (auto f = structure.start(conn)) return f;
    if (auto r = check_counts_and_resources(reader, token, &stop); !r) {
        stop.store(true, std::memory_order_relaxed);  // the helpers' work is no longer needed
        return r.error();
    }
    structure.run_primary(conn);
    structure.join();
    return structure.failure();
}

Result<void> verify_content(PackageReader& reader, const CancelToken& token,
                            detail::StructureCheck* early) {
    if (auto c = token.check(); !c) {
        if (early != nullptr) early->stop();
        return c;
    }
    auto& conn = reader.connection();
    StopFlag stop{false};
    Interrupt interrupt{token, &stop};
    sqlite3_progress_handler(conn.handle(), 500, &Interrupt::check, &interrupt);

    // The digest of content.sqlite (about a second per gigabyte) runs on a thread of its own
    // beside the database checks; it reads the file through its own descriptor and both only
    // read. Its failure comes first in the order of the checks, so it stops the others.
    Result<void> content;
    auto check_content = [&] {
        content = early != nullptr ? detail::judge_content(early->content(), reader.manifest())
                                   : check_content_file(reader, token);
        if (!content) {
            stop.store(true, std::memory_order_relaxed);
            if (early != nullptr) early->stop();
        }
    };
    // What it throws there ends the process: `content` would read as passed.
    auto digest = base::spawn("wordmere-digest", [&]() noexcept { check_content(); });
    if (!digest) check_content();  // no thread to be had: one after the other
    std::optional<AppError> failure;
    if (!stop.load(std::memory_order_relaxed)) {
        failure = check_database(reader, token, stop, interrupt, early);
    } else if (early != nullptr) {
        (void)early->wait();
    }
    if (digest) (void)digest->wait();
    conn.remove_cancel_handler();

    // A statement stopped by the interruption surfaces as the cancellation it is.
    if (auto c = token.check(); !c) return c;
    if (!content) return content;
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

}  // namespace

Result<void> verify_package_files(PackageReader& reader, const CancelToken& token) {
    if (auto r = check_content_file(reader, token); !r) return r;
    return check_counts_and_resources(reader, token, nullptr);
}

Result<void> verify_package_checksum(PackageReader& reader) {
    return verify_package_files(reader, CancelToken());
}

Result<void> verify_package_content(PackageReader& reader, const CancelToken& token) {
    return verify_content(reader, token, nullptr);
}

namespace detail {

Result<void> verify_package_content_with(PackageReader& reader, const CancelToken& token,
                                         StructureCheck& structure) {
    return verify_content(reader, token, &structure);
}

}  // namespace detail

Result<void> verify_package(PackageReader& reader) {
    return verify_package_content(reader, CancelToken());
}

}  // namespace wordmere::storage
