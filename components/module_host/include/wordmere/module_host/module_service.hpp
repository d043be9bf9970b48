#pragma once

// The module host service of module panels: the table of open panel sessions, the queue of probe
// sessions waiting for the page, and the session operations behind the page's panel commands.
// A session id is a random UUID and also the token of the panel's files on the asset server.
// Sessions are not persisted. Dropping the service closes every session, then stops the asset
// server.
//
// Lock order: the probe-queue lock before the session table's lock; a session's own locks are
// never held while the library, the registry or the asset server is called, and never with the
// table's lock.

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/module_host/asset_server.hpp"
#include "wordmere/module_host/host_library.hpp"
#include "wordmere/module_host/panel_exports.hpp"
#include "wordmere/module_host/search_admission.hpp"
#include "wordmere/module_host/ui_session.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/records/panel.hpp"
#include "wordmere/sources/clipboard.hpp"

namespace wordmere::module_host {

inline constexpr std::size_t kMaxModuleJsonBytes = 1'048'576;
inline constexpr std::size_t kMaxModuleSigBytes = 4'096;
inline constexpr std::size_t kMaxProbeTake = 8;

struct ModuleServiceConfig {
    std::shared_ptr<modules::ModuleManager> manager;
    std::shared_ptr<HostLibrary> library;
    std::unique_ptr<ModuleAssetServer> assets;
    // The article resource server's "http://127.0.0.1:<port>/".
    std::string resource_base;
    // Where the chosen export folder is remembered, when start-up knows it.
    std::optional<std::filesystem::path> export_folder_file;
    // How long a panel under probe may take to report ready.
    std::chrono::milliseconds probe_wait = std::chrono::seconds(10);
    // The shell's record of the window's last native drop: true once when every path was in it.
    std::function<bool(const std::vector<std::filesystem::path>&)> take_dropped_paths;
    // The shell's clipboard; none reads as an empty clipboard.
    std::shared_ptr<sources::ClipboardReader> clipboard;
    // Hands an http or https address to the desktop's handler without waiting for it.
    std::function<Result<void>(const std::string&)> open_external;
    // The host-wide table of searches in flight, shared with the page's own searches.
    std::shared_ptr<SearchAdmissions> searches = std::make_shared<SearchRequestTable>();
    // The export jobs panels start; none answers their export methods "capability_unavailable".
    std::shared_ptr<PanelExports> exports;
};

// What a successful probe of a module version reports.
struct ProbeResult {
    contracts::ModuleRef module_ref;
    std::vector<std::string> provides;
};

class ModuleService {
  public:
    explicit ModuleService(ModuleServiceConfig config);
    ModuleService(const ModuleService&) = delete;
    ModuleService& operator=(const ModuleService&) = delete;
    ~ModuleService();

    modules::ModuleManager& manager() const { return *config_.manager; }
    HostLibrary& library() const { return *config_.library; }
    ModuleAssetServer& assets() const { return *config_.assets; }
    const ModuleServiceConfig& config() const { return config_; }

    // ---- the page's panel commands
    Result<records::UiSessionInfo> open_module_ui(const records::OpenUi& request);
    Result<ModuleUiPayload> load_ui_payload(std::string_view session);
    Result<void> mark_ui_session_ready(const records::Ready& ready);
    Result<void> save_session_view_state(std::string_view session, const records::Json& state);
    Result<records::Json> get_session_view_state(std::string_view session);
    Result<std::vector<records::JobEvent>> list_session_events(std::string_view session);
    // Whether the session is open and its module's trust was checked at the current revision:
    // its next call then verifies nothing and closes nothing, so `list_session_events` only
    // takes what is queued, which never blocks.
    bool session_settled(std::string_view session);
    // `list_session_events` for a caller that must not wait (the thread that delivers the
    // page's calls): nothing when answering would mean waiting for a lock or checking the
    // module's trust again; the call then takes the usual road.
    std::optional<Result<std::vector<records::JobEvent>>> list_session_events_at_once(
        std::string_view session);
    Result<void> release_session_lease(std::string_view session, std::string_view lease);
    // Never fails: an unknown session or call id does nothing.
    void cancel_session_call(std::string_view session, std::string_view call_id);
    // Never fails: closing a session that is no longer open does nothing. The page closes a panel's
    // session again after the panel has closed it, and a probe's session after the probe ended it.
    void close_ui_session(std::string_view session);
    std::vector<records::UiSessionInfo> take_probe_requests();

    // ---- lookups for the module API
    // The open session, or "module_session_closed".
    Result<std::shared_ptr<UiSession>> find_open_session(std::string_view session);
    // The same, after verifying the kept metadata again when the trust revision moved; a session
    // that no longer verifies is closed and its failure returned.
    Result<std::shared_ptr<UiSession>> get_current_ui_session(std::string_view session);
    Result<std::shared_ptr<UiSession>> module_permission_check(std::string_view session,
                                                               std::string_view method);

    // Stores the panel's staged source choice; "module_session_closed" once the session closed.
    Result<void> set_pending_source_choice(UiSession& session, sources::WorkingSelection choice);

    // ---- the probe hook of module installation
    // A probe session queued for the page, with the receiver of its outcome: success once the
    // panel reports ready, the session's refusal when it closes first.
    struct UiProbe {
        std::string session;
        base::Receiver<Result<void>> ready;
        contracts::ModuleRef module_ref;
        std::vector<std::string> provides;
    };
    Result<UiProbe> start_ui_probe(const contracts::ModuleManifestV1& manifest,
                                   const contracts::ModuleRef& ref,
                                   const std::filesystem::path& folder);
    // Mounts the version's panel hidden and read-only and waits for it to report ready.
    Result<ProbeResult> run_ui_probe(const contracts::ModuleManifestV1& manifest,
                                     const contracts::ModuleRef& ref,
                                     const std::filesystem::path& folder);
    // The page is gone for good (the window closed): no probe panel will be mounted again. The
    // queued probes are dropped, and every probe's receiver, of those waiting and of those
    // started from now on, reads "closed" at once; `ui_probes_ended` tells that apart from a
    // panel that closed its own probe.
    void end_ui_probes();
    bool ui_probes_ended() const { return probes_ended_.load(std::memory_order_acquire); }

    std::size_t open_session_count() const;
    std::vector<std::string> session_ids() const;
    // Probe sessions waiting to be collected by the page.
    std::size_t queued_probes();

  private:
    struct Opened {
        std::string module_json;
        std::string module_sig;
        contracts::ModuleManifestV1 manifest;
    };
    Result<Opened> read_metadata(const std::filesystem::path& folder);
    Result<std::shared_ptr<UiSession>> open_ui_session(const AssetGrant& grant,
                                                       const contracts::ModuleRef& ref,
                                                       Opened metadata, bool read_only,
                                                       const records::Json& state);
    void close_session(const std::shared_ptr<UiSession>& session);

    ModuleServiceConfig config_;
    std::mutex probe_lock_;
    std::deque<records::UiSessionInfo> probe_queue_;
    std::atomic<bool> probes_ended_{false};  // set under `probe_lock_`
    mutable std::mutex table_lock_;
    std::map<std::string, std::shared_ptr<UiSession>, std::less<>> sessions_;
};

// The active module providing the panel capability (compared exactly), the smallest module id
// first; none when no active, unquarantined build provides it. The body of `module_reader` and
// `module_converter`.
Result<std::optional<contracts::ModuleRef>> find_panel_module(ModuleService& service,
                                                              std::string_view capability);

// The shared state of the panel commands: a slot holding the service, empty in a build without a
// module trust root and emptied for good before a core installation.
class ModuleUiState {
  public:
    ModuleUiState() = default;
    explicit ModuleUiState(std::shared_ptr<ModuleService> service);
    // "module_runtime_unconfigured" while the slot is empty.
    Result<std::shared_ptr<ModuleService>> service() const;
    bool empty() const;
    void release_service();

  private:
    mutable std::mutex lock_;
    std::shared_ptr<ModuleService> service_;
};

}  // namespace wordmere::module_host
