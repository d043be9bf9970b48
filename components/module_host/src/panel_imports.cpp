/*
 * Lets a module panel import dictionaries: it works out which active modules can import, offers
 * clipboard content or a prepared source to the panel under an id, and remembers folders between
 * dialogs. The capability list built from the active set is the common input: it decides which
 * file names are accepted and which format a selection reports. State lives in the UiSession, with
 * the clipboard candidate, the prepared selections and the export folder each used here under a
 * lock of its own. SessionImportHost, at the end, ties these functions to one session behind the
 * ImportSessionHost interface.
 */
#include "wordmere/module_host/panel_imports.hpp"

#include "wordmere/module_host/export_folder.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "wordmere/base/percent.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/base/url.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/json/writer.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/module_host/permissions.hpp"
#include "wordmere/modules/host_checks.hpp"
#include "wordmere/modules/registry_inventory.hpp"
#include "wordmere/sources/clipboard.hpp"
#include "wordmere/sources/file_staging.hpp"
#include "wordmere/sources/names.hpp"
#include "wordmere/sources/zip_sources.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::module_host {

namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using model::AppError;

bool provides(const contracts::ModuleManifestV1& m, std::string_view capability) {
    return std::ranges::find(m.provides, capability) != m.provides.end();
}

// Seven is the length of the prefix itself, so a bare "import." counts as an import capability
// too.
bool provides_import(const contracts::ModuleManifestV1& m) {
    return std::ranges::any_of(
        m.provides, [](const std::string& p) { return p.size() >= 7 && p.starts_with("import."); });
}

// A failed status read and an absent status both count as not installed, so callers pass over the
// module instead of reporting an error.
bool is_installed(modules::ModuleManager& manager, const contracts::ModuleRef& ref) {
    auto status = manager.read_version_status(ref);
    return status && *status && (*status)->status == modules::kStatusInstalled;
}

// The stored entry of each active build, in module id order.
std::vector<const contracts::CatalogEntry*> active_entries(const modules::ActiveSetSnapshot& s) {
    // The pointers lead into s.versions, so the snapshot must outlive the result and stay
    // unchanged while it is used.
    std::vector<const contracts::CatalogEntry*> out;
    for (const auto& [id, ref] : s.active) {
        for (const auto& e : s.versions) {
            // An active ref with no equal entry among the versions is left out of the result
            // without an error.
            if (e.module_ref == ref) {
                out.push_back(&e);
                break;
            }
        }
    }
    return out;
}

// Changes A to Z only and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing. A
// symbolic link to a folder counts as a folder.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

// Keeps the module id order of active_entries. A module appears only if it is active, declares an
// import capability and has the installed status; an empty list is a valid result, not an error.
Result<std::vector<ImportCapability>> list_import_capabilities(modules::ModuleManager& manager) {
    auto snapshot = manager.read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    std::vector<ImportCapability> out;
    for (const auto* e : active_entries(*snapshot)) {
        // The manifest test comes first, so the status is read only for modules that import at
        // all.
        if (!provides_import(e->manifest) || !is_installed(manager, e->module_ref)) continue;
        out.push_back({e->module_ref.id, e->module_ref.version.to_string(),
                       e->manifest.source_filters, provides(e->manifest, "import.dsl"),
                       provides(e->manifest, "import.mdx")});
    }
    return out;
}

Result<std::vector<ImportCapability>> list_session_import_capabilities(
    modules::ModuleManager& manager, const records::UiSessionInfo& session) {
    auto list = list_import_capabilities(manager);
    if (!list) return list;
    // A session of the converter module sees only importers that take DSL or MDX; one that
    // declares some other import capability alone is dropped here. Sessions of other modules get
    // the full list.
    if (session.module_ref.id == kConverterModuleId) {
        std::erase_if(*list, [](const ImportCapability& c) { return !c.dsl && !c.mdx; });
    }
    return list;
}

// Without a capability, any import capability of the module is enough. An inactive module, an
// uninstalled one and one lacking the capability all end in the same capability_unavailable error,
// so the caller cannot tell them apart.
Result<records::ModuleBinding> check_import_capability(modules::ModuleManager& manager,
                                                       std::string_view module_id,
                                                       std::optional<std::string_view> capability) {
    auto snapshot = manager.read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    const contracts::CatalogEntry* found = nullptr;
    for (const auto* e : active_entries(*snapshot)) {
        if (e->module_ref.id != module_id) continue;
        const bool fits =
            capability ? provides(e->manifest, *capability) : provides_import(e->manifest);
        if (fits && is_installed(manager, e->module_ref)) found = e;
    }
    if (found == nullptr) return std::unexpected(module_ui_error(code::capability_unavailable));
    // The protocol and contract versions come from the manifest of the installed version, not from
    // the catalog entry that was matched above.
    auto installed = manager.find_installed_version(found->module_ref);
    if (!installed) return std::unexpected(std::move(installed.error()));
    const auto& requires_ = installed->value.manifest.requires_;
    // Both values are optional in the manifest and are dereferenced below, so a module that leaves
    // out either one is refused here.
    if (!requires_.worker_protocol || !requires_.import_contract) {
        return std::unexpected(module_ui_error(code::worker_protocol_incompatible));
    }
    return records::ModuleBinding{found->module_ref, *requires_.worker_protocol,
                                  *requires_.import_contract};
}

// Walks the versions in their stored order and returns the first active provider. Unlike
// check_import_capability, it does not look at the installed status.
std::optional<std::string> find_capability_provider(const modules::ActiveSetSnapshot& snapshot,
                                                    std::string_view capability) {
    for (const auto& e : snapshot.versions) {
        auto active = snapshot.active.find(e.module_ref.id);
        if (active != snapshot.active.end() && active->second == e.module_ref &&
            provides(e.manifest, capability)) {
            return e.module_ref.id;
        }
    }
    return std::nullopt;
}

// Only the file name is lowered, so the filter extensions must be lower case and carry no leading
// dot. "Book.DSL" against "dsl" becomes "book.dsl", 8 characters long; index 8 - 3 - 1 = 4 holds
// the dot, so it matches. "mydsl" has "y" in that place and does not.
bool name_matches_import_filters(const std::vector<ImportCapability>& capabilities,
                                 std::string_view file_name) {
    const std::string name = ascii_lower(file_name);
    // A zip name passes whatever the filters say, even with an empty capability list.
    if (name.size() >= 4 && name.ends_with(".zip")) return true;
    for (const auto& c : capabilities) {
        for (const auto& f : c.source_filters) {
            // Extensions of non-primary filters do not make a file importable by themselves.
            if (!f.primary) continue;
            for (const auto& e : f.extensions) {
                // The strict size comparison keeps the index of the dot from wrapping below zero
                // when the name is no longer than the extension.
                if (name.size() > e.size() && name.ends_with(e) &&
                    name[name.size() - e.size() - 1] == '.') {
                    return true;
                }
            }
        }
    }
    return false;
}

// Answers JSON null when the clipboard holds nothing to offer; an error is returned only when
// listing capabilities, reading the clipboard or finishing the digest fails. The lock is held
// throughout, so two calls on one session cannot mix their take and set steps.
Result<nlohmann::json> panel_clipboard_candidate(ModuleService& service, UiSession& session) {
    std::lock_guard lock(session.clipboard_lock);
    // The previous candidate is dropped before anything can return, so a null or failed answer
    // never leaves an old one behind.
    static_cast<void>(session.import.take_clipboard_candidate());
    auto capabilities = list_session_import_capabilities(service.manager(), session.info);
    if (!capabilities) return std::unexpected(std::move(capabilities.error()));
    if (capabilities->empty() || !service.config().clipboard) return nlohmann::json(nullptr);
    auto source = sources::clipboard_import_source(*service.config().clipboard);
    if (!source) return std::unexpected(std::move(source.error()));

    base::Sha256 digest;
    std::optional<std::string> first_name;
    std::size_t count = 0;
    sources::ClipboardSource accepted;
    if (auto* files = std::get_if<sources::ClipboardPaths>(&*source)) {
        // An overlong list is refused whole, not cut to the limit.
        if (files->paths.size() > kMaxClipboardPaths) return nlohmann::json(nullptr);
        sources::ClipboardPaths kept;
        for (const auto& path : files->paths) {
            // Paths enter the digest before they are filtered, so the id also changes when a
            // rejected path does. It covers the paths, not the file contents.
            digest.update(path.native());
            // The zero byte ends each path; without it "/a" with "/bc" would hash the same as
            // "/ab" with "/c".
            digest.update(std::string_view("\0", 1));
            struct stat st {};
            // lstat does not follow links, which is what lets a symbolic link be recognised and
            // skipped. Relative paths, folders and entries that cannot be read are skipped as
            // well, without failing the rest of the list.
            if (!path.is_absolute() || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
                S_ISLNK(st.st_mode) || !path.has_filename()) {
                continue;
            }
            const std::string name = path.filename().string();
            bool ok = name_matches_import_filters(*capabilities, name);
            if (!ok) {
                // A file whose name does not match gets a second test on its kind; an error from
                // that test counts as no match.
                auto zip = sources::check_source_kind(path);
                ok = zip && *zip;
            }
            if (!ok) continue;
            // This is the first accepted name, which need not belong to the first path on the
            // clipboard.
            if (!first_name) first_name = name;
            kept.paths.push_back(path);
        }
        count = kept.paths.size();
        accepted = std::move(kept);
    } else {
        const auto& link = std::get<sources::ClipboardLink>(*source);
        auto url = base::parse_url(link.url);
        // The last path segment is taken next, so a link without any segment has to be turned away
        // here.
        if (!url || url->path.empty()) return nlohmann::json(nullptr);
        // The tests run on the decoded name: "book%2Edsl" is judged as "book.dsl".
        auto name = base::percent_decode_strict(url->path.back());
        if (!name || !sources::is_plain_file_name(*name) ||
            !name_matches_import_filters(*capabilities, *name)) {
            return nlohmann::json(nullptr);
        }
        digest.update(link.url);
        first_name = *name;
        count = 1;
        accepted = link;
    }
    if (count == 0) return nlohmann::json(nullptr);
    auto id = digest.finish_hex();
    if (!id) return model::fail(code::internal_error, model::message::background_failed);
    // The session keeps the source under the id, while the panel receives only the id, one file
    // name and the count, not the full paths.
    session.import.set_clipboard_candidate({*id, std::move(accepted)});
    return nlohmann::json{{"id", *id}, {"file_name", *first_name}, {"count", count}};
}

// Registers the source with the library and then ties the new id to the session and module. The
// names must be collected first, because the registration moves prepared.source away.
Result<nlohmann::json> prepare_converter_selection(ModuleService& service, UiSession& session,
                                                   std::string_view module_id,
                                                   sources::PreparedSource prepared,
                                                   std::string display_path) {
    nlohmann::json names = nlohmann::json::array();
    // Names supplied with the prepared source win; otherwise the main file comes first, followed
    // by its attachments.
    if (!prepared.file_names.empty()) {
        for (auto& name : prepared.file_names)
            names.push_back(std::move(name));
    } else {
        names.push_back(prepared.source.main.filename().string());
        for (const auto& a : prepared.source.attachments)
            names.push_back(a.filename().string());
    }
    // Stays null when the module offers neither format or the capabilities cannot be read; that
    // failure does not stop the selection. A module with both formats reports "mdx".
    nlohmann::json format = nullptr;
    auto capabilities = list_session_import_capabilities(service.manager(), session.info);
    if (capabilities) {
        for (const auto& c : *capabilities) {
            if (c.module_id != module_id) continue;
            if (c.mdx)
                format = "mdx";
            else if (c.dsl)
                format = "dsl";
        }
    }
    auto id = service.library().register_import_selection(std::move(prepared.source),
                                                          std::move(prepared.staging_folder),
                                                          std::move(prepared.fingerprints));
    if (!id) return std::unexpected(std::move(id.error()));
    bool kept = false;
    {
        // The session may have closed or filled up while the library was registering, so the test
        // and the insertion share one lock.
        std::lock_guard lock(session.state_lock);
        if (!session.is_closed() && session.prepared.size() < kMaxPreparedSelections) {
            session.prepared[*id] = std::string(module_id);
            kept = true;
        }
    }
    if (!kept) {
        // The library already holds the selection at this point. With no session to own the id, it
        // must be discarded or it would stay registered.
        service.library().discard_source_selection(*id);
        return model::fail(code::source_selection_expired, model::message::module_ui_failed);
    }
    return nlohmann::json{{"selection_id", *id},
                          {"file_names", std::move(names)},
                          {"module_id", module_id},
                          {"format", std::move(format)},
                          {"display_path", std::move(display_path)}};
}

std::optional<fs::path> remembered_export_folder(ModuleService& service) {
    const auto& file = service.config().export_folder_file;
    if (!file) return std::nullopt;
    return remembered_folder(*file);
}

// The import folder is stored beside the export one: "/p/export.json" leads to
// "/p/import-folder.json". With no export file configured, there is no import memory either.
std::optional<fs::path> import_folder_file(ModuleService& service) {
    const auto& file = service.config().export_folder_file;
    if (!file) return std::nullopt;
    return file->parent_path() / "import-folder.json";
}

// Writes the NativePathV1 record that remembered_folder reads back, so the two must keep the same
// format.
bool remember_folder(const fs::path& file, const fs::path& folder) {
    const auto text = json::to_text(contracts::wire::NativePathV1::from_path(folder));
    return static_cast<bool>(storage::atomic_write_file(storage::AtomicFile::make(file), text));
}

// Failures to create the parent folder or to write the record do not reach the caller. Relative
// folders are not stored, since remembered_folder would reject them on reading.
void remember_import_folder(ModuleService& service, const fs::path& folder) {
    const auto file = import_folder_file(service);
    if (!file || !folder.is_absolute()) return;
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);  // a fresh profile may have none yet
    (void)remember_folder(*file, folder);
}

// Every failed step, from reading to decoding, counts as nothing remembered. The folder must also
// exist now, so one deleted since it was saved is not returned.
std::optional<fs::path> remembered_folder(const fs::path& file) {
    auto text = modules::read_module_file_limited(file, 65'536);
    if (!text) return std::nullopt;
    auto record = json::from_text<contracts::wire::NativePathV1>(*text);
    if (!record) return std::nullopt;
    auto path = contracts::wire::NativePathV1::to_path(*record);
    if (!path || !path->is_absolute() || !is_folder(*path)) return std::nullopt;
    return *path;
}

// Tries the session's own folder, then the remembered one, then the default. A session folder that
// no longer exists is passed over but not cleared. The lock is released before the remembered
// record is read from disk.
fs::path resolve_panel_export_folder(ModuleService& service, UiSession& session) {
    {
        std::lock_guard lock(session.folder_lock);
        if (session.export_folder && is_folder(*session.export_folder))
            return *session.export_folder;
    }
    if (auto remembered = remembered_export_folder(service)) return *remembered;
    return default_export_folder(service.library().profile_dir());
}

namespace {

// Shares ownership of the session, so the session lives at least as long as the host. The service
// is held by plain reference and must outlive the host.
class SessionImportHost final : public sources::ImportSessionHost {
  public:
    SessionImportHost(ModuleService& service, std::shared_ptr<UiSession> session)
        : service_(service), session_(std::move(session)) {}

    sources::SessionImportState& import_state() override { return session_->import; }
    Result<void> check_permission(std::string_view method) override {
        auto ok = service_.module_permission_check(session_->info.session, method);
        if (!ok) return std::unexpected(std::move(ok.error()));
        return {};
    }
    Result<std::vector<sources::SessionImporter>> list_importers() override {
        auto list = list_session_import_capabilities(service_.manager(), session_->info);
        if (!list) return std::unexpected(std::move(list.error()));
        std::vector<sources::SessionImporter> out;
        for (auto& c : *list)
            out.push_back({std::move(c.module_id), std::move(c.source_filters), c.dsl, c.mdx});
        return out;
    }
    Result<library::ImportBinding> check_import_capability(const sources::SessionImporter& importer,
                                                           std::string_view capability) override {
        // The module_host qualifier is needed: without it the name would resolve to this member
        // function, not the free one.
        auto binding = module_host::check_import_capability(service_.manager(), importer.module_id,
                                                            capability);
        if (!binding) return std::unexpected(std::move(binding.error()));
        return library::ImportBinding(std::move(*binding));
    }
    Result<nlohmann::json> register_prepared_selection(std::string_view module_id,
                                                       sources::PreparedSource source,
                                                       std::string display_path) override {
        return prepare_converter_selection(service_, *session_, module_id, std::move(source),
                                           std::move(display_path));
    }
    Result<storage::TempDir> create_staging_dir() override {
        return service_.library().create_source_staging_dir();
    }
    Result<std::optional<library::ArchiveListing>> inspect_archive(
        const fs::path& archive, const library::ImportBinding& binding,
        const std::optional<contracts::wire::EncodingChoice>& encoding) override {
        // The worker runs in a scratch folder of its own, which goes with the inspection.
        auto& library = service_.library();
        // The callbacks capture local variables by reference, so they must not be kept after this
        // call returns. The second one passes the session's cancel token on to the capability
        // provider.
        return sources::inspect_source_archive(
            archive, encoding,
            {[&] { return library.create_source_staging_dir(); },
             [&](const library::StoredSource& source, const library::ImportOptions& options) {
                 return library.call_capability_provider(binding, source, options,
                                                         session_->cancel);
             }});
    }
    sources::ClipboardReader& clipboard() override {
        // Callers get a reader in either case; without a configured clipboard it is one that
        // reports neither files nor text.
        if (service_.config().clipboard) return *service_.config().clipboard;
        return empty_;
    }
    bool take_dropped_paths(const std::vector<fs::path>& paths) override {
        const auto& take = service_.config().take_dropped_paths;
        // With no callback configured, drops are refused. A refused drop leaves the remembered
        // import folder as it was.
        if (!take || !take(paths)) return false;
        // A drop is an import too: the next dialog opens where the dropped files lie.
        if (!paths.empty()) remember_import_folder(service_, paths.front().parent_path());
        return true;
    }

  private:
    class EmptyClipboard final : public sources::ClipboardReader {
      public:
        std::optional<std::vector<fs::path>> file_list() override { return std::nullopt; }
        std::optional<std::string> text() override { return std::nullopt; }
    };
    ModuleService& service_;
    std::shared_ptr<UiSession> session_;
    EmptyClipboard empty_;
};

}  // namespace

std::unique_ptr<sources::ImportSessionHost> make_session_import_host(
    ModuleService& service, std::shared_ptr<UiSession> session) {
    return std::make_unique<SessionImportHost>(service, std::move(session));
}

}  // namespace wordmere::module_host
