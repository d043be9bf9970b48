/*
 * Carries out a module's request to prepare an import source. prepare_import_source checks the
 * call and reads the request, then either stages a candidate from an archive listed earlier or
 * builds a WorkingSelection from the clipboard, dropped paths or a password and hands it to
 * classify_import_source. What has to last between calls sits in the host's SessionImportState,
 * from which a pending selection is taken out, used and, after an archive choice, stored again.
 * stage_import_candidate fills a fresh staging folder that the prepared result then owns.
 */
#include "wordmere/sources/source_operations.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "wordmere/base/utf8.hpp"
#include "wordmere/model/codes/sources.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/records/helpers.hpp"
#include "wordmere/records/import_source.hpp"
#include "wordmere/sources/file_staging.hpp"
#include "wordmere/sources/importer_choice.hpp"
#include "wordmere/sources/mdx_input.hpp"
#include "wordmere/sources/names.hpp"

namespace wordmere::sources {

namespace fs = std::filesystem;
namespace code = model::code;
namespace message = model::message;
using model::AppError;
using model::Result;

namespace {

// Component by component: "/a/bc" does not lie inside "/a/b".
bool lies_inside(const fs::path& path, const fs::path& folder) {
    // The folder itself does not count as inside, since the path must have a component left over.
    // The comparison is by text, so links and ".." are not resolved.
    auto [in_folder, in_path] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return in_folder == folder.end() && in_path != path.end();
}

Result<records::Request> read_request(const nlohmann::json& args) {
    if (!args.is_object()) return std::unexpected(AppError::invalid_data());
    const auto member = args.find("request");
    if (member == args.end()) return std::unexpected(AppError::invalid_data());
    auto request = records::read_api_request<records::Request>(*member);
    if (!request) return std::unexpected(AppError::invalid_data(request.error()));
    if (auto version = model::check_api_version(request->api_version); !version)
        return std::unexpected(std::move(version.error()));
    return std::move(request->data);
}

// A clipboard source as a working selection; a link is downloaded first.
Result<WorkingSelection> selection_of(ImportSessionHost& host, ClipboardSource source) {
    if (auto* paths = std::get_if<ClipboardPaths>(&source))
        return new_working_selection(std::move(paths->paths));
    const auto& link = std::get<ClipboardLink>(source);
    auto downloaded = download_import_source(
        link.url, [&] { return host.create_staging_dir(); }, host.import_state(),
        host.download_settings());
    if (!downloaded) return std::unexpected(std::move(downloaded.error()));
    WorkingSelection selection = new_working_selection({downloaded->path});
    // The selection takes over the folder, which would otherwise end with downloaded when this
    // function returns.
    selection.staging_folder.emplace(std::move(downloaded->staging_folder));
    return selection;
}

Result<nlohmann::json> choose_from_archive(ImportSessionHost& host, std::uint64_t id) {
    SessionImportState& state = host.import_state();
    auto pending = state.take_pending_selection();
    if (!pending) return model::fail(code::source_selection_expired, message::module_ui_failed);
    // The outcome is held back rather than returned at once, because the listing must be stored
    // again even when staging fails; otherwise the next choice would find it expired. The id is
    // compared at its full 64 bits before it is narrowed to an index.
    auto staged = id < pending->candidates.size()
                      ? stage_import_candidate(*pending, host, static_cast<std::size_t>(id))
                      : model::fail(code::invalid_source, message::module_ui_failed);
    // The listing stays pending, so the panel may choose again.
    if (auto stored = state.store_pending_selection(std::move(*pending)); !stored)
        return std::unexpected(std::move(stored.error()));
    if (!staged) return std::unexpected(std::move(staged.error()));
    return host.register_prepared_selection(staged->importer_module_id, std::move(staged->prepared),
                                            std::move(staged->label));
}

}  // namespace

// Accepts decimal digits without a leading zero, so a number has one spelling: "017" and "0" both
// fail. The test for an empty id comes first because front() needs a character.
bool is_valid_call_id(std::string_view call_id) {
    return !call_id.empty() && call_id.size() <= kMaxCallIdDigits && call_id.front() != '0' &&
           std::ranges::all_of(call_id, [](char c) { return c >= '0' && c <= '9'; });
}

// index counts candidates, while a candidate's position counts paths; several candidates may share
// a position when they come from one archive. The selection is only read, so the caller can store
// it again and choose another candidate from it.
Result<StagedCandidate> stage_import_candidate(const WorkingSelection& selection,
                                               ImportSessionHost& host, std::size_t index) {
    if (index >= selection.candidates.size())
        return model::fail(code::invalid_source, message::module_ui_failed);
    const ImporterCandidate& candidate = selection.candidates[index];
    // The folder stays local until the end, so an early return on an error drops it together with
    // whatever was copied so far.
    auto folder = host.create_staging_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    const SessionClosedFlag& closed = host.import_state().closed_flag();

    std::vector<fs::path> attachments;
    // A path that no candidate points to is an attachment. With the paths a.zip and b.css and
    // candidates only at position 0, b.css is attached; a second archive with candidates of its
    // own would be left out.
    for (std::size_t p = 0; p < selection.paths.size(); ++p) {
        const bool is_source = std::ranges::any_of(
            selection.candidates, [&](const ImporterCandidate& c) { return c.position == p; });
        if (!is_source) attachments.push_back(selection.paths[p]);
    }
    const fs::path& source = selection.paths[candidate.position];

    StagedCandidate staged;
    staged.importer_module_id = candidate.importer_module_id;
    // display_paths runs parallel to paths and is read with the same position. A path may hold
    // bytes that are not UTF-8, hence the lossy conversion for the label.
    staged.label = base::to_lossy_utf8(selection.display_paths[candidate.position].native()) +
                   std::string(kDisplaySeparator) + candidate.name;
    if (candidate.importer_module_id == library::kMdxImporterId) {
        // The companions are found through the archive's member names, so an MDX candidate whose
        // archive has no entry here is refused.
        const auto archive = std::ranges::find_if(selection.staged_archives, [&](const auto& a) {
            return a.position == candidate.position;
        });
        if (archive == selection.staged_archives.end())
            return model::fail(code::invalid_source, message::module_ui_failed);
        // Exactly one MDX in the list: the chosen one.
        std::vector<std::string> members{candidate.name};
        for (const auto& member : archive->member_names)
            if (!has_extension(member, "mdx")) members.push_back(member);
        // This call copies the MDD and CSS attachments too, so this branch needs no separate pass
        // over them like the one below.
        auto input = stage_mdx_input(source, attachments, members, folder->path(), closed);
        if (!input) return std::unexpected(std::move(input.error()));
        staged.prepared.source = std::move(input->source);
        staged.prepared.fingerprints = std::move(input->fingerprints);
    } else {
        auto main = stage_file_source(source, folder->path(), closed);
        if (!main) return std::unexpected(std::move(main.error()));
        if (selection.staging_folder) {
            // What lies in the selection's own folder goes with it; the new selection gets copies.
            for (auto& attachment : attachments) {
                // Attachments outside that folder are not copied; the result refers to them where
                // they are.
                if (!lies_inside(attachment, selection.staging_folder->path())) continue;
                auto copy = stage_file_source(attachment, folder->path(), closed);
                if (!copy) return std::unexpected(std::move(copy.error()));
                attachment = std::move(*copy);
            }
        }
        // The member is named only when the source alone would be ambiguous, that is, when the
        // same path offers two or more candidates for the same importer. With a single one it
        // stays empty.
        const auto same = std::ranges::count_if(selection.candidates, [&](const auto& c) {
            return c.position == candidate.position &&
                   c.importer_module_id == candidate.importer_module_id;
        });
        std::optional<std::string> member;
        if (same >= 2) member = candidate.name;
        staged.prepared.source =
            library::StoredSource{std::move(*main), std::move(attachments), {}, std::move(member)};
    }
    // Moved last, since the steps above still need folder->path().
    staged.prepared.staging_folder.emplace(std::move(*folder));
    return staged;
}

// The checks run in a fixed order: call id, size, permission, permit, and only then the request
// itself. A call turned away early therefore leaves the pending state as it was.
Result<nlohmann::json> prepare_import_source(ImportSessionHost& host, std::string_view call_id,
                                             const nlohmann::json& args) {
    if (!is_valid_call_id(call_id))
        return model::fail(code::module_frame_invalid, message::module_ui_failed);
    std::string text;
    try {
        // dump throws when a string is not valid UTF-8, and the catch turns that into an ordinary
        // error. The text serves only to measure the arguments.
        text = args.dump();
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(AppError::invalid_data());
    }
    if (text.size() > kMaxModuleArgsBytes)
        return model::fail(code::module_frame_invalid, message::module_ui_failed);
    if (auto allowed = host.check_permission("prepare_import_source"); !allowed)
        return std::unexpected(std::move(allowed.error()));
    SessionImportState& state = host.import_state();
    // Held until the function returns, so it spans download and staging as well; a call that gets
    // no permit is told that a preparation is running.
    const auto permit = state.try_begin_preparation();
    if (!permit) return model::fail(code::source_preparation_busy, message::module_ui_failed);
    auto request = read_request(args);
    if (!request) return std::unexpected(std::move(request.error()));

    // A choice ends here with a registered selection and skips classification, which the other
    // kinds of input go through.
    if (auto* choice = std::get_if<records::InputArchiveChoice>(&request->input))
        return choose_from_archive(host, choice->id);
    Result<WorkingSelection> selection = std::visit(
        [&](auto& input) -> Result<WorkingSelection> {
            using T = std::decay_t<decltype(input)>;
            if constexpr (std::is_same_v<T, records::InputClipboard>) {
                // Without an id the clipboard is read now; with one, the source stored earlier is
                // used, whatever the clipboard holds by this time.
                if (!input.candidate_id) {
                    auto source = clipboard_import_source(host.clipboard());
                    if (!source) return std::unexpected(std::move(source.error()));
                    return selection_of(host, std::move(*source));
                }
                auto candidate = state.take_clipboard_candidate();
                // The candidate has been taken before its id is compared and is not put back on a
                // mismatch.
                if (!candidate || candidate->candidate_id != *input.candidate_id)
                    return model::fail(code::source_selection_expired, message::module_ui_failed);
                return selection_of(host, std::move(candidate->source));
            } else if constexpr (std::is_same_v<T, records::InputDropped>) {
                auto paths = records::strings_into_paths(std::move(input.paths));
                if (!paths) return std::unexpected(std::move(paths.error()));
                // Only what the user dropped on the window, and only once.
                if (!host.take_dropped_paths(*paths))
                    return model::fail(code::invalid_source, message::module_ui_failed);
                return new_working_selection(std::move(*paths));
            } else if constexpr (std::is_same_v<T, records::InputPassword>) {
                // Tested before the pending selection is taken, so a password that is too long
                // leaves it in place for another try.
                if (input.password.size() > kMaxArchivePasswordBytes)
                    return model::fail(code::invalid_archive_password, message::module_ui_failed);
                auto pending = state.take_pending_selection();
                if (!pending)
                    return model::fail(code::source_selection_expired, message::module_ui_failed);
                // The password is only attached here; it travels with the selection to
                // classify_import_source.
                pending->pending_password = std::move(input.password);
                return std::move(*pending);
            } else {
                // Makes the build fail if a new kind of input is added without a branch of its
                // own.
                static_assert(std::is_same_v<T, records::InputArchiveChoice>);
                return model::fail(code::internal_error, message::background_failed);  // above
            }
        },
        request->input);
    if (!selection) return std::unexpected(std::move(selection.error()));
    // A selection resumed with a password keeps its earlier encoding unless this request names
    // one.
    if (request->archive_encoding) selection->archive_encoding = request->archive_encoding;
    return classify_import_source(host, std::move(*selection));
}

}  // namespace wordmere::sources
