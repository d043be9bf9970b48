/*
 * Stands in for the host of an import session, so the import pipeline can run against real files
 * without the application around it. A test fills the public fields with importers, a permission
 * error, an archive listing, clipboard contents or a drop, and the overridden methods answer from
 * them. Permission requests, capability checks, inspected archives and registered sources are
 * recorded on the way. Staging folders are real and lie inside a temporary profile, so a test can
 * count the ones left over.
 */
#pragma once

// A module panel session for the import pipeline's tests: importers and answers set by the test,
// staging folders in a temporary profile folder, registrations recorded.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/import_session.hpp"
#include "wordmere/storage/atomic_file.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::sources::testing {

// Only the dsl filter is primary, so an annotation without a dictionary does not match this
// importer.
inline SessionImporter dsl_importer() {
    return {std::string(kDslImporterId),
            {{"DSL", {"dsl"}, true}, {"Annotations", {"ann"}, false}},
            true,
            false};
}
inline SessionImporter mdx_importer() {
    return {std::string(library::kMdxImporterId), {{"MDict", {"mdx"}, true}}, false, true};
}

// Both answers are empty until a test sets them, and reading does not use them up.
class FakeClipboard final : public ClipboardReader {
  public:
    std::optional<std::vector<std::filesystem::path>> files;
    std::optional<std::string> text_value;
    std::optional<std::vector<std::filesystem::path>> file_list() override { return files; }
    std::optional<std::string> text() override { return text_value; }
};

struct Registered {
    std::string module_id;
    PreparedSource prepared;
    std::string display_path;
};

class FakeImportHost final : public ImportSessionHost {
  public:
    // The parent has to exist before the first staging folder is made in it and before
    // staging_folders() iterates over it.
    FakeImportHost() { std::filesystem::create_directories(staging_parent()); }

    SessionImportState& import_state() override { return state; }
    model::Result<void> check_permission(std::string_view method) override {
        // Recorded before the error is returned, so refused requests are listed too.
        asked_permission.emplace_back(method);
        if (permission_error) return std::unexpected(*permission_error);
        return {};
    }
    model::Result<std::vector<SessionImporter>> list_importers() override { return importers; }
    model::Result<library::ImportBinding> check_import_capability(const SessionImporter& importer,
                                                                  std::string_view) override {
        checked.push_back(importer.module_id);
        return library::legacy_builtin_binding();
    }
    model::Result<nlohmann::json> register_prepared_selection(std::string_view module_id,
                                                              PreparedSource prepared,
                                                              std::string display) override {
        // Taken from the count before the record is added, so the first id is "selection-1".
        const std::string id = "selection-" + std::to_string(registered.size() + 1);
        nlohmann::json names = nlohmann::json::array();
        names.push_back(prepared.source.main.filename().string());
        for (const auto& a : prepared.source.attachments)
            names.push_back(a.filename().string());
        const bool mdx = module_id == library::kMdxImporterId;
        nlohmann::json answer = {{"selection_id", id},
                                 {"file_names", names},
                                 {"module_id", module_id},
                                 {"format", mdx ? "mdx" : "dsl"},
                                 {"display_path", display}};
        // The answer is built first because prepared and display are moved from here. The record
        // then owns the prepared source together with its staging folder.
        registered.push_back({std::string(module_id), std::move(prepared), std::move(display)});
        return answer;
    }
    model::Result<storage::TempDir> create_staging_dir() override {
        auto made = storage::create_temp_dir(".source-", "", 6, staging_parent());
        if (!made) return std::unexpected(model::AppError::from_io_error(made.error()));
        return std::move(*made);
    }
    model::Result<std::optional<library::ArchiveListing>> inspect_archive(
        const std::filesystem::path& archive, const library::ImportBinding&,
        const std::optional<contracts::wire::EncodingChoice>&) override {
        inspected.push_back(archive);
        return listing;
    }
    ClipboardReader& clipboard() override { return clipboard_reader; }
    bool take_dropped_paths(const std::vector<std::filesystem::path>& paths) override {
        // Each path asked for must be among the dropped ones, though not all of those need be
        // asked for. A match uses the drop up: with {a, b} dropped, {a} succeeds and a later {b}
        // fails, while a refused request leaves the drop in place.
        if (!last_drop || paths.empty()) return false;
        for (const auto& p : paths)
            if (std::ranges::find(*last_drop, p) == last_drop->end()) return false;
        last_drop.reset();
        return true;
    }
    DownloadSettings download_settings() override { return download; }

    std::filesystem::path staging_parent() const { return profile / "staging"; }
    // Folders left in the profile's staging folder.
    std::size_t staging_folders() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(staging_parent()), {}));
    }

    // Declared before state and registered, so it is destroyed after them: the staging folders
    // they hold lie inside it.
    storage::testing::TempFolder profile;
    SessionImportState state;
    std::vector<SessionImporter> importers{dsl_importer(), mdx_importer()};
    std::optional<model::AppError> permission_error;
    std::vector<std::string> asked_permission;
    std::vector<std::string> checked;
    std::optional<library::ArchiveListing> listing;
    std::vector<std::filesystem::path> inspected;
    std::vector<Registered> registered;
    std::optional<std::vector<std::filesystem::path>> last_drop;
    FakeClipboard clipboard_reader;
    DownloadSettings download;
};

}  // namespace wordmere::sources::testing
