#pragma once

// What the import-source pipeline needs of a module panel's session, which the module host owns:
// its import state, its permission check, the importers it may use, the registration of a prepared
// selection, the profile's staging folders, the clipboard and the window's last native drop. The
// pipeline (importer choice, source preparation) is written against this, so it stays below the
// module host and its tests run without one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/library/import_backend.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/sources/clipboard.hpp"
#include "wordmere/sources/download.hpp"
#include "wordmere/sources/working_selection.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::sources {

// The DSL importer, the one asked to look inside archives (the MDX importer's id is the
// library's `kMdxImporterId`).
inline constexpr std::string_view kDslImporterId = "xq.fenowl.import.dsl";

// One importer a session may use.
struct SessionImporter {
    std::string module_id;
    std::vector<contracts::SourceFilter> source_filters;
    bool provides_dsl = false;  // "import.dsl"
    bool provides_mdx = false;  // "import.mdx"
    friend bool operator==(const SessionImporter&, const SessionImporter&) = default;
};

// A source ready to be registered with the library for a later import.
struct PreparedSource {
    library::StoredSource source;
    std::vector<library::StoredFingerprint> fingerprints;
    // Everything staged for it; it belongs to the registered selection from now on.
    std::optional<storage::TempDir> staging_folder;
    // The names the user knows the files by, main file first, where they differ from the staged
    // copies' names ("archive-1.zip"); empty when the staged names are the ones to show.
    std::vector<std::string> file_names;
};

class ImportSessionHost {
  public:
    virtual ~ImportSessionHost() = default;

    virtual SessionImportState& import_state() = 0;
    // The session is current and ready and may call `method`.
    virtual model::Result<void> check_permission(std::string_view method) = 0;
    // The importers of the active module set the session may use, in a fixed order.
    virtual model::Result<std::vector<SessionImporter>> list_importers() = 0;
    // The binding of `importer` for `capability`, when the session may use it.
    virtual model::Result<library::ImportBinding> check_import_capability(
        const SessionImporter& importer, std::string_view capability) = 0;
    // Registers the source with the library and records it for the session; the answer is the
    // prepared selection {"selection_id", "file_names", "module_id", "format", "display_path"}.
    virtual model::Result<nlohmann::json> register_prepared_selection(
        std::string_view importer_module_id, PreparedSource source, std::string display_path) = 0;
    // A fresh staging folder of the profile.
    virtual model::Result<storage::TempDir> create_staging_dir() = 0;
    // The importer's look inside a staged archive (`inspect_source_archive`).
    virtual model::Result<std::optional<library::ArchiveListing>> inspect_archive(
        const std::filesystem::path& archive, const library::ImportBinding& binding,
        const std::optional<contracts::wire::EncodingChoice>& encoding) = 0;
    virtual ClipboardReader& clipboard() = 0;
    // True, once, when every one of `paths` is among the paths of the window's last native drop;
    // the drop is used up by it. A panel cannot name any other file as dropped.
    virtual bool take_dropped_paths(const std::vector<std::filesystem::path>& paths) = 0;
    virtual DownloadSettings download_settings() { return {}; }
};

}  // namespace wordmere::sources
