#pragma once

// The core update runtime: what the core update commands share for one run of the application
// (this build's capability record and id, the working and `core-recovery` folders, the module
// manager, non-owning links to the services an update must wait for, the settings of the feed
// and the install, and the permit that lets one update command work at a time). Start-up makes
// it once; nothing in it changes afterwards but the permit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/modules/operation_permit.hpp"
#include "wordmere/records/library.hpp"
#include "wordmere/update/build_info.hpp"

namespace wordmere::modules {
class ModuleManager;
}
namespace wordmere::library {
class LibraryService;
}

namespace wordmere::update {

using model::Result;

// What an update needs of the library service. A link resolves to one while the service lives.
class LibraryAccess {
  public:
    virtual ~LibraryAccess() = default;
    // Running jobs outside the job queue (exports, import preparations).
    virtual std::uint64_t core_job_count() const = 0;
    virtual Result<std::vector<records::JobSnapshot>> list_jobs_page(
        std::optional<std::string> after, std::uint32_t limit) = 0;
    // Stops every write unless a job keeps the library busy.
    virtual Result<void> ensure_no_active_jobs() = 0;
    virtual void resume_writes() = 0;
};

// What an update needs of the module operation service.
class ModuleOperationWatch {
  public:
    virtual ~ModuleOperationWatch() = default;
    virtual bool any_module_operation_running() = 0;
};

// Non-owning links: each gives a strong handle while its service lives, else null. An empty
// function never resolves.
using LibraryLink = std::function<std::shared_ptr<LibraryAccess>()>;
using ModuleOperationLink = std::function<std::shared_ptr<ModuleOperationWatch>()>;

// The link to a library service held elsewhere: it keeps nothing alive.
LibraryLink library_link(std::weak_ptr<library::LibraryService> service);

// Free bytes on the volume that holds a path.
using VolumeSpace = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;
// statvfs: the blocks available to an unprivileged user.
Result<std::uint64_t> volume_free_bytes(const std::filesystem::path& path);

// The feed, the updater and the install, fixed at start-up (tests shorten the times and point
// the feed and the install somewhere of their own).
struct UpdateSettings {
    // The feed's base address, ending in "/Wordmere/core/zuno/".
    std::string feed_base;
    // Base64 of the updater's minisign public key file.
    std::string updater_public_key;
    InstallLayout layout = InstallLayout::none;
    // The executable (single_file) or the folder it was installed in (folder).
    std::filesystem::path install_target;
    // The whole of `check_core_update`.
    std::chrono::milliseconds check_limit{30000};
    // Each feed request, and each of the updater's metadata requests.
    std::chrono::milliseconds request_timeout{30000};
    // The installer's whole download: connecting, the request and every byte of the answer.
    std::chrono::milliseconds download_timeout{600000};
    VolumeSpace free_space = volume_free_bytes;
    // A certificate authority file the HTTPS client trusts besides the system's (tests only).
    std::filesystem::path extra_ca_file;
};

// Whether the build updates itself at all: it needs an install layout and a release feed.
inline bool updates_itself(const UpdateSettings& settings) {
    return settings.layout != InstallLayout::none && !settings.feed_base.empty();
}

struct CoreUpdateRuntime {
    contracts::CoreCapabilities capabilities;
    std::string build_id;
    std::filesystem::path working_folder;
    std::filesystem::path recovery_folder;
    std::shared_ptr<modules::ModuleManager> manager;
    LibraryLink library;
    ModuleOperationLink module_operations;
    UpdateSettings settings;
    std::shared_ptr<modules::OperationPermit> permit = modules::OperationPermit::make();
};

struct RuntimeParts {
    std::shared_ptr<modules::ModuleManager> manager;
    LibraryLink library;
    ModuleOperationLink module_operations;
    contracts::CoreCapabilities capabilities;
    std::string build_id;
    std::filesystem::path working_folder;
    std::filesystem::path recovery_folder;
    UpdateSettings settings;
};

// Creates the `core-recovery` folder (with its parents; an I/O code on failure), then the runtime
// with its permit free.
Result<std::shared_ptr<CoreUpdateRuntime>> create_core_update_runtime(RuntimeParts parts);

// The answer of `core_update_status`.
struct CoreBuildInfo {
    std::string version;
    std::string build_id;
    bool configured = false;
    bool online = false;
    std::optional<std::string> recovery;  // always null

    friend bool operator==(const CoreBuildInfo&, const CoreBuildInfo&) = default;
    friend auto describe(json::of<CoreBuildInfo>) {
        using B = CoreBuildInfo;
        return json::record(
            "CoreBuildInfo", json::required("version", &B::version),
            json::required("build_id", &B::build_id), json::required("configured", &B::configured),
            json::required("online", &B::online), json::optional("recovery", &B::recovery));
    }
};

// With a runtime: its version and build id; `configured` and `online` true when this build has
// an install layout, false for a build that cannot install updates.
CoreBuildInfo core_build_info(const CoreUpdateRuntime& runtime);
// Without a runtime: the compiled-in version and build id, neither configured nor online.
CoreBuildInfo core_build_info_unconfigured();

}  // namespace wordmere::update
