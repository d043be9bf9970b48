// The archives of a working selection, staged one position after the other across the password
// prompts of the panel, and the back-end's look inside a staged archive.

#include <utility>

#include "messages.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/file_staging.hpp"
#include "wordmere/sources/zip_sources.hpp"

namespace wordmere::sources {

namespace fs = std::filesystem;
using model::Result;
namespace code = model::code;

nlohmann::json PasswordPrompt::to_json_value() const {
    return {{"status", "password"}, {"file_name", file_name}, {"attempts_left", attempts_left}};
}

Result<ArchiveStagingStep> stage_selection_archives(WorkingSelection selection,
                                                    const ArchiveStagingContext& context) {
    for (std::size_t p = selection.next_position; p < selection.paths.size(); ++p) {
        selection.next_position = p;
        const fs::path source = selection.paths[p];
        auto archive = check_source_kind(source);
        if (!archive) return std::unexpected(std::move(archive.error()));
        if (!*archive) continue;
        if (!selection.staging_folder) {
            auto folder = context.create_staging_dir();
            if (!folder) return std::unexpected(std::move(folder.error()));
            selection.staging_folder.emplace(std::move(*folder));
        }
        const auto password = std::exchange(selection.pending_password, std::nullopt);
        auto staged =
            stage_zip_source(source, selection.staging_folder->path(), p, password, context.closed);
        if (staged) {
            selection.paths[p] = std::move(staged->path);
            selection.staged_archives.push_back({p, std::move(staged->member_names)});
            selection.attempt_count = 0;
            continue;
        }
        const auto& failed = staged.error().code;
        if (failed != code::archive_password_required && failed != code::archive_password_invalid) {
            return std::unexpected(std::move(staged.error()));
        }
        if (password) ++selection.attempt_count;
        if (selection.attempt_count >= kPasswordAttempts) {
            return model::fail(code::archive_password_exhausted, detail::kPasswordExhausted);
        }
        PasswordPrompt prompt{base::to_lossy_utf8(source.filename().native()),
                              kPasswordAttempts - selection.attempt_count};
        return ArchiveStagingStep{std::move(selection), std::move(prompt)};
    }
    selection.next_position = selection.paths.size();
    return ArchiveStagingStep{std::move(selection), std::nullopt};
}

Result<std::optional<library::ArchiveListing>> inspect_source_archive(
    const fs::path& archive, const std::optional<contracts::wire::EncodingChoice>& encoding,
    const ArchiveInspector& inspector) {
    auto folder = inspector.create_staging_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    const fs::path scratch = folder->path() / "inspect";
    if (auto made = create_folder(scratch); !made) return std::unexpected(std::move(made.error()));
    const library::StoredSource source{archive, {}, scratch, std::nullopt};
    const contracts::wire::ImportOptions options{
        encoding.value_or(contracts::wire::EncodingChoice::automatic())};
    auto answer = inspector.inspect(source, options);
    folder->release();
    return answer;
}

Result<std::optional<library::ArchiveListing>> inspect_source_archive(
    const fs::path& archive, const library::ImportBinding& binding,
    const std::optional<contracts::wire::EncodingChoice>& encoding,
    const model::CancelToken& cancel, library::LibraryService& library) {
    return inspect_source_archive(
        archive, encoding,
        {[&] { return library.create_source_staging_dir(); },
         [&](const library::StoredSource& source, const library::ImportOptions& options) {
             return library.call_capability_provider(binding, source, options, cancel);
         }});
}

}  // namespace wordmere::sources
