/*
 * Decides which importer handles a picked set of paths and prepares the source for it. The
 * selection moves through archive staging, then paths or archive members are matched against the
 * importers' primary extensions, and exactly one match is needed to go on. When the user must
 * answer first, for a staging prompt or a list of dictionaries, the selection is stored in the
 * session and JSON describing the question is returned; otherwise the files are staged for the
 * chosen importer and registered with the host. The staging folder travels with the selection into
 * the prepared source.
 */
#include "wordmere/sources/importer_choice.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "wordmere/base/utf8.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/dsl_companions.hpp"
#include "wordmere/sources/mdx_input.hpp"
#include "wordmere/sources/zip_sources.hpp"

namespace wordmere::sources {

namespace fs = std::filesystem;
namespace code = model::code;
namespace message = model::message;
using model::Result;

namespace {

constexpr std::string_view kNoImporter = "Установите совместимый модуль импорта";
constexpr std::string_view kChooseOne =
    "Выберите один словарь поддерживаемого формата и связанные файлы";
constexpr std::string_view kSessionClosed = "UI-сессия закрыта";

// Only ASCII letters change, so the other bytes of UTF-8 names pass through untouched whatever the
// locale.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// One candidate: a position of the selection and the importer (an index into the list).
struct Candidate {
    std::size_t position;
    std::size_t importer;
};

// Null means that the path at this position is no staged archive. The pointer refers into the
// selection, so it holds only while the archive list is left alone.
const StagedArchiveRecord* staged_at(const WorkingSelection& selection, std::size_t position) {
    for (const auto& staged : selection.staged_archives)
        if (staged.position == position) return &staged;
    return nullptr;
}

std::string display_of(const WorkingSelection& selection, std::size_t position) {
    return base::to_lossy_utf8(selection.display_paths[position].native());
}

// The names an archive inspection gives: an array of texts; anything else names nothing.
std::vector<std::string> named_dictionaries(const std::optional<library::ArchiveListing>& listing) {
    std::vector<std::string> names;
    if (!listing || !listing->is_array()) return names;
    for (const auto& item : *listing)
        if (item.is_string()) names.push_back(item.get<std::string>());
    return names;
}

// Looks inside the staged archives with the DSL importer; the listed dictionaries become the
// selection's candidates.
Result<void> inspect_archives(ImportSessionHost& host, WorkingSelection& selection,
                              const std::vector<SessionImporter>& importers) {
    // Gathered aside and assigned at the end, so an error leaves the selection's candidates as
    // they were.
    std::vector<ImporterCandidate> listed;
    auto list = [&](std::string name, const SessionImporter& importer,
                    std::size_t position) -> Result<void> {
        // The list is shared by all archives, so the limit holds for the whole selection and not
        // for each archive.
        if (listed.size() >= kMaxListedDictionaries)
            return model::fail(code::archive_limit, message::module_ui_failed);
        listed.push_back({std::move(name), importer.module_id, position});
        return {};
    };
    for (const auto& staged : selection.staged_archives) {
        for (const auto& importer : importers) {
            if (importer.module_id != kDslImporterId) continue;
            std::vector<std::string> members;
            for (const auto& member : staged.member_names)
                if (matches_importer(member, importer)) members.push_back(member);
            if (members.empty()) continue;
            // A single match needs no choice, so the host is not asked to inspect the archive.
            if (members.size() == 1) {
                if (auto added = list(members.front(), importer, staged.position); !added)
                    return added;
                continue;
            }
            auto binding = host.check_import_capability(importer, library::kDslImportCapability);
            if (!binding) return std::unexpected(std::move(binding.error()));
            auto listing = host.inspect_archive(selection.paths[staged.position], *binding,
                                                selection.archive_encoding);
            if (!listing) return std::unexpected(std::move(listing.error()));
            for (auto& name : named_dictionaries(*listing)) {
                // Only names found both in the listing and among the matching members are kept.
                // With members a.dsl and b.dsl and a listing of b.dsl and c.dsl, just b.dsl is
                // added.
                if (std::ranges::find(members, name) == members.end()) continue;
                if (auto added = list(std::move(name), importer, staged.position); !added)
                    return added;
            }
        }
    }
    selection.candidates = std::move(listed);
    return {};
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DSL importer reads resources from archives: each folder among the attachments (the resource
// folder the user picked, or the one found beside the dictionary) is staged as one, and a folder
// with nothing to take is left out.
Result<void> stage_resource_folders(ImportSessionHost& host, WorkingSelection& selection,
                                    std::vector<fs::path>& attachments,
                                    const SessionClosedFlag& closed) {
    std::vector<fs::path> kept;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        if (!is_folder(attachments[i])) {
            kept.push_back(std::move(attachments[i]));
            continue;
        }
        // Made only when the first folder needs it; an earlier staging step or a previous turn of
        // the loop may already have provided one.
        if (!selection.staging_folder) {
            auto made = host.create_staging_dir();
            if (!made) return std::unexpected(std::move(made.error()));
            selection.staging_folder.emplace(std::move(*made));
        }
        auto staged =
            stage_folder_source(attachments[i], selection.staging_folder->path(), i, closed);
        if (!staged) return std::unexpected(std::move(staged.error()));
        // An empty value inside a successful result means the folder held nothing to take.
        if (*staged) kept.push_back(std::move((*staged)->path));
    }
    attachments = std::move(kept);
    return {};
}

// The id is the position in the candidate list, starting at 0, so the stored selection must keep
// the same order for an answer to point at the right dictionary.
nlohmann::json listing_of(const std::vector<ImporterCandidate>& candidates) {
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t i = 0; i < candidates.size(); ++i)
        items.push_back({{"id", i}, {"name", candidates[i].name}});
    return {{"status", "archive_dictionaries"}, {"items", std::move(items)}};
}

}  // namespace

bool matches_importer(std::string_view file_name, const SessionImporter& importer) {
    const std::string name = lower_ascii(file_name);
    for (const auto& filter : importer.source_filters) {
        if (!filter.primary) continue;
        for (const auto& extension : filter.extensions) {
            // Extensions are compared with a dot put before them, so "dsl" matches "Words.DSL" but
            // not "wordsdsl".
            const std::string suffix = "." + lower_ascii(extension);
            if (name.size() > extension.size() && name.ends_with(suffix)) return true;
        }
    }
    return false;
}

std::vector<SessionImporter> active_set_importers(const modules::ActiveSetSnapshot& snapshot) {
    std::vector<SessionImporter> importers;
    for (const auto& [id, ref] : snapshot.active) {  // a map: ascending module id
        const auto version = std::ranges::find_if(
            snapshot.versions, [&](const auto& entry) { return entry.module_ref == ref; });
        // An active module whose version is not in the snapshot has no manifest to read and is
        // passed over.
        if (version == snapshot.versions.end()) continue;
        const auto& provides = version->manifest.provides;
        const bool dsl = std::ranges::find(provides, "import.dsl") != provides.end();
        const bool mdx = std::ranges::find(provides, "import.mdx") != provides.end();
        if (dsl || mdx) importers.push_back({id, version->manifest.source_filters, dsl, mdx});
    }
    return importers;
}

Result<nlohmann::json> classify_import_source(ImportSessionHost& host, WorkingSelection selection) {
    if (selection.paths.empty() || selection.paths.size() > kMaxSelectionPaths ||
        !std::ranges::all_of(selection.paths, [](const fs::path& p) { return p.is_absolute(); }))
        return model::fail(code::invalid_source, message::module_ui_failed);
    // The waiting selection is taken and dropped before the new one is looked at, so it does not
    // come back even if this call fails later.
    SessionImportState& state = host.import_state();
    (void)state.take_pending_selection();

    auto listed_importers = host.list_importers();
    if (!listed_importers) return std::unexpected(std::move(listed_importers.error()));
    std::vector<SessionImporter> importers = std::move(*listed_importers);
    if (selection.module_filter) {
        std::erase_if(importers, [&](const SessionImporter& importer) {
            return importer.module_id != *selection.module_filter;
        });
    }
    if (importers.empty()) return model::fail(code::capability_unavailable, kNoImporter);

    // A DSL dictionary picked (or dropped) alone brings the resources kept beside it; they are
    // staged below like any picked archive.
    add_dsl_companions(selection, [&](std::string_view name) {
        return std::ranges::any_of(importers, [&](const SessionImporter& importer) {
            return importer.provides_dsl && matches_importer(name, importer);
        });
    });
    const ArchiveStagingContext context{[&] { return host.create_staging_dir(); },
                                        state.closed_flag()};
    auto step = stage_selection_archives(std::move(selection), context);
    if (!step) return std::unexpected(std::move(step.error()));
    selection = std::move(step->selection);
    // Staging can take long, so the flag is read again before anything is stored or registered.
    if (state.closed_flag().load(std::memory_order_relaxed))
        return model::fail(code::module_session_closed, kSessionClosed);
    if (step->prompt) {
        const nlohmann::json prompt = step->prompt->to_json_value();
        if (auto stored = state.store_pending_selection(std::move(selection)); !stored)
            return std::unexpected(std::move(stored.error()));
        return prompt;
    }

    std::vector<Candidate> direct;
    for (std::size_t p = 0; p < selection.paths.size(); ++p) {
        // Archives are judged by their members later, not by their own file name.
        if (staged_at(selection, p)) continue;
        const std::string name = selection.paths[p].filename().native();
        // A file that two importers accept gives two candidates, which the check for a single
        // choice below refuses.
        for (std::size_t i = 0; i < importers.size(); ++i)
            if (matches_importer(name, importers[i])) direct.push_back({p, i});
    }

    selection.candidates.clear();
    // Files picked directly take precedence over archive contents, and the inspection is given the
    // encoding, so it waits until one is set.
    if (direct.empty() && selection.archive_encoding) {
        if (auto inspected = inspect_archives(host, selection, importers); !inspected)
            return std::unexpected(std::move(inspected.error()));
        if (selection.candidates.size() >= 2) {
            nlohmann::json listing = listing_of(selection.candidates);
            // Serves only to measure the answer with the fields around it; the bare listing is
            // what goes back.
            const nlohmann::json response = {
                {"api_version", 1}, {"data", listing}, {"t_service_ms", 0.0}};
            if (response.dump().size() > kMaxListingAnswerBytes)
                return model::fail(code::archive_limit, message::module_ui_failed);
            if (auto stored = state.store_pending_selection(std::move(selection)); !stored)
                return std::unexpected(std::move(stored.error()));
            return listing;
        }
    }

    std::vector<Candidate> chosen = std::move(direct);
    // Without a direct match the archive members stand in. With one DSL importer, an archive
    // holding a.dsl and b.dsl puts two entries here, both at the archive's position, and so ends
    // in the request to choose one, while an archive with a.dsl alone goes on.
    if (chosen.empty()) {
        for (const auto& staged : selection.staged_archives)
            for (const auto& member : staged.member_names)
                for (std::size_t i = 0; i < importers.size(); ++i)
                    if (matches_importer(member, importers[i]))
                        chosen.push_back({staged.position, i});
    }
    if (chosen.size() != 1) return model::fail(code::importer_selection_required, kChooseOne);

    const auto [position, importer_index] = chosen.front();
    const SessionImporter& importer = importers[importer_index];
    const fs::path main = selection.paths[position];
    std::vector<fs::path> attachments;
    for (std::size_t p = 0; p < selection.paths.size(); ++p)
        if (p != position) attachments.push_back(selection.paths[p]);
    std::string display = display_of(selection, position);
    // Exactly one candidate means the dictionary sits inside an archive, so its name is added
    // after the archive's.
    if (selection.candidates.size() == 1)
        display += std::string(kDisplaySeparator) + selection.candidates.front().name;

    PreparedSource prepared;
    if (importer.module_id == library::kMdxImporterId) {
        // A staging folder left by the earlier steps is reused, and a new one is made only when
        // there is none.
        std::optional<storage::TempDir> folder = std::move(selection.staging_folder);
        if (!folder) {
            auto made = host.create_staging_dir();
            if (!made) return std::unexpected(std::move(made.error()));
            folder.emplace(std::move(*made));
        }
        // Stays empty when the main path was picked directly, since then there is no archive whose
        // members could be listed.
        std::optional<std::vector<std::string>> members;
        if (const auto* staged = staged_at(selection, position)) members = staged->member_names;
        auto staged = stage_mdx_selection(main, attachments, members, std::move(*folder),
                                          state.closed_flag());
        if (!staged) return std::unexpected(std::move(staged.error()));
        prepared.source = std::move(staged->input.source);
        prepared.fingerprints = std::move(staged->input.fingerprints);
        prepared.staging_folder.emplace(std::move(staged->staging_folder));
    } else {
        // The main file comes first, then the others in selection order, which is also the order
        // of the attachments. The names are taken from the display paths, because a working path
        // may be a staged copy.
        std::vector<std::string> names{selection.display_paths[position].filename().string()};
        for (std::size_t p = 0; p < selection.paths.size(); ++p)
            if (p != position) names.push_back(selection.display_paths[p].filename().string());
        if (importer.provides_dsl) {
            // Must come before the names are counted and the staging folder is moved, as it can
            // shorten the attachments and create that folder. A main file, one archive and one
            // empty folder give 3 names but leave 1 attachment, so the names stay unset.
            auto packed = stage_resource_folders(host, selection, attachments, state.closed_flag());
            if (!packed) return std::unexpected(std::move(packed.error()));
        }
        // A resource folder left out (it held nothing) leaves no name to pair with its copy.
        if (names.size() == attachments.size() + 1) prepared.file_names = std::move(names);
        prepared.source = library::StoredSource{main, std::move(attachments), {}, std::nullopt};
        prepared.staging_folder = std::move(selection.staging_folder);
    }
    return host.register_prepared_selection(importer.module_id, std::move(prepared),
                                            std::move(display));
}

}  // namespace wordmere::sources
