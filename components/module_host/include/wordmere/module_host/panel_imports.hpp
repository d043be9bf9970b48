#pragma once

// Which active module does a panel's import work, and what a panel may use: the import
// capabilities of the active module set (the converter panel sees only its DSL and MDX
// importers), the resolution of a capability to an installed build with its worker protocol and
// import contract, the clipboard as an import candidate, the registration of a prepared source
// selection in the panel's session (at most 8), the folder a panel's export is written to, and
// the panel's view of the import-source pipeline. Capability names are compared byte for byte.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/module_host/module_service.hpp"
#include "wordmere/modules/registry_operations.hpp"
#include "wordmere/records/stored_job.hpp"
#include "wordmere/sources/import_session.hpp"

namespace wordmere::module_host {

inline constexpr std::string_view kConverterModuleId = "xq.fenowl.converter";
inline constexpr std::size_t kMaxClipboardPaths = 256;

struct ImportCapability {
    std::string module_id;
    std::string version;  // canonical text of the active version
    std::vector<contracts::SourceFilter> source_filters;
    bool dsl = false;  // provides "import.dsl"
    bool mdx = false;  // provides "import.mdx"
};

// One item per active installed module that provides a name beginning with "import.", in
// module id order.
Result<std::vector<ImportCapability>> list_import_capabilities(modules::ModuleManager& manager);
Result<std::vector<ImportCapability>> list_session_import_capabilities(
    modules::ModuleManager& manager, const records::UiSessionInfo& session);

// The active build of `module_id` providing `capability` (any "import." name when none), with
// both numbers its manifest requires.
Result<records::ModuleBinding> check_import_capability(modules::ModuleManager& manager,
                                                       std::string_view module_id,
                                                       std::optional<std::string_view> capability);

// The first installed entry, in list order, that is its module's active build and provides
// `capability`.
std::optional<std::string> find_capability_provider(const modules::ActiveSetSnapshot& snapshot,
                                                    std::string_view capability);

// A name ending in ".zip" (ASCII case folded) always; otherwise an extension of a primary filter
// of one of the capabilities, compared as the manifest writes it.
bool name_matches_import_filters(const std::vector<ImportCapability>& capabilities,
                                 std::string_view file_name);

// The body of `clipboard_import_candidate`: {"id", "file_name", "count"} or null.
Result<nlohmann::json> panel_clipboard_candidate(ModuleService& service, UiSession& session);

// Registers a prepared source with the library and keeps its id in the session; the answer is
// {"selection_id", "file_names", "module_id", "format", "display_path"}.
Result<nlohmann::json> prepare_converter_selection(ModuleService& service, UiSession& session,
                                                   std::string_view module_id,
                                                   sources::PreparedSource prepared,
                                                   std::string display_path);

// The session's chosen folder when it still is one, else the remembered one, else the user's
// documents or home folder (`default_export_folder`), else the profile.
std::filesystem::path resolve_panel_export_folder(ModuleService& service, UiSession& session);

// The remembered export folder of `export-folder.json`, when it names an existing absolute folder.
std::optional<std::filesystem::path> remembered_export_folder(ModuleService& service);

// The folder the source dialog opened last, kept as `import-folder.json` beside the remembered
// export folder (none when start-up gave no such place); the dialog opens there next time.
std::optional<std::filesystem::path> import_folder_file(ModuleService& service);
// The remembered folder of such a file, when it names an existing absolute folder.
std::optional<std::filesystem::path> remembered_folder(const std::filesystem::path& file);
// Writes `folder` to such a file; false when it cannot be written.
bool remember_folder(const std::filesystem::path& file, const std::filesystem::path& folder);
// Keeps the folder of files picked or dropped for an import as the source dialog's next start;
// one that cannot be kept only costs the next dialog its starting folder.
void remember_import_folder(ModuleService& service, const std::filesystem::path& folder);

// The session as the import-source pipeline sees it.
std::unique_ptr<sources::ImportSessionHost> make_session_import_host(
    ModuleService& service, std::shared_ptr<UiSession> session);

}  // namespace wordmere::module_host
