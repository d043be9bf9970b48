#include "wordmere/contracts/wire/worker_rules.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "wordmere/contracts/wire/frames.hpp"

namespace wordmere::contracts::wire {

namespace {

constexpr std::size_t kMaxWorkerDetailsBytes = 65536;
constexpr std::size_t kMaxWorkerCodeBytes = 64;

// Codes the Core raises itself and that the page, modules or jobs act on.
constexpr std::string_view kReservedPrefixes[] = {"worker_", "module_",  "core_",
                                                  "trust_",  "profile_", "working_folder_"};
constexpr std::string_view kReservedCodes[] = {
    model::code::cancelled,
    model::code::disk_full,
    model::code::database_error,
    model::code::io_error,
    model::code::invalid_data,
    model::code::internal_error,
    model::code::file_not_found,
    model::code::permission_denied,
    model::code::queue_full,
    model::code::search_busy,
    model::code::capability_unavailable,
    model::code::unsupported_api_version,
    model::code::unsupported_schema_version,
    model::code::invalid_native_path,
    model::code::invalid_module_id,
    model::code::export_result_invalid,
    model::code::export_output_invalid,
};

bool well_formed_code(std::string_view code) {
    if (code.empty() || code.size() > kMaxWorkerCodeBytes) return false;
    if (code[0] < 'a' || code[0] > 'z') return false;
    for (const char c : code) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// Number of entries in a folder, "." and ".." aside.
model::Result<std::size_t> count_entries(int folder_fd) {
    const int dup = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return std::unexpected(model::AppError::from_errno(errno));
    DIR* dir = ::fdopendir(dup);
    if (dir == nullptr) {
        const int err = errno;
        ::close(dup);
        return std::unexpected(model::AppError::from_errno(err));
    }
    std::size_t n = 0;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") ++n;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(model::AppError::from_errno(err));
    return n;
}

}  // namespace

model::Result<void> check_artifact_ordinal(std::uint64_t& counter, const OutboxRefV1& ref) {
    if (counter == UINT64_MAX)
        return model::fail(model::code::worker_sequence_invalid, "Исчерпан ordinal");
    if (ref.ordinal != std::to_string(counter + 1)) {
        return model::fail(model::code::worker_sequence_invalid, "Нарушен порядок batch");
    }
    ++counter;
    return {};
}

bool is_core_reserved_error_code(std::string_view code) {
    for (const auto prefix : kReservedPrefixes) {
        if (code.starts_with(prefix)) return true;
    }
    for (const auto reserved : kReservedCodes) {
        if (code == reserved) return true;
    }
    return false;
}

model::AppError worker_error_for_run(model::AppError from_worker, std::string_view job_id,
                                     bool cancel_requested) {
    if (cancel_requested) {
        auto cancelled = model::CancelToken::cancelled_error();
        cancelled.job_id = std::string(job_id);
        return cancelled;
    }
    model::AppError out = std::move(from_worker);
    out.job_id = std::string(job_id);
    if (!out.details.is_null()) {
        std::string text;
        frame_json_write_value(out.details.value(), text);
        if (text.size() > kMaxWorkerDetailsBytes) out.details = {};
    }
    if (!well_formed_code(out.code) || is_core_reserved_error_code(out.code)) {
        nlohmann::json details = nlohmann::json::object();
        details["worker_code"] = std::move(out.code);
        out.code = model::code::worker_failed;
        out.details = std::move(details);
        out.retryable = false;
    }
    return out;
}

model::AppError export_result_invalid_error() {
    return model::AppError::make(model::code::export_result_invalid,
                                 "Экспортёр не подготовил пару MDX/MDD");
}

model::Result<ExportOutputFiles> check_export_result_files(
    const std::filesystem::path& output_folder, const ExportResultV1& result,
    const model::CancelToken& cancel) {
    auto folder = open_folder(output_folder);
    if (!folder) return std::unexpected(folder.error());
    auto entries = count_entries(folder->get());
    if (!entries) return std::unexpected(entries.error());
    if (*entries != 2) return std::unexpected(export_result_invalid_error());
    auto open_member = [&](const OutboxRefV1& ref, std::string_view path, std::string_view type,
                           std::string_view ordinal) -> model::Result<OutboxFile> {
        if (ref.path != path || ref.type != type || ref.ordinal != ordinal) {
            return std::unexpected(export_result_invalid_error());
        }
        return verify_outbox_file(folder->get(), output_folder, ref, cancel);
    };
    auto mdx = open_member(result.mdx, "dictionary.mdx", "mdx", "1");
    if (!mdx) return std::unexpected(std::move(mdx.error()));
    auto mdd = open_member(result.mdd, "dictionary.mdd", "mdd", "2");
    if (!mdd) return std::unexpected(std::move(mdd.error()));
    return ExportOutputFiles{std::move(*mdx), std::move(*mdd)};
}

}  // namespace wordmere::contracts::wire
