#pragma once

// The installation of the starter modules shipped in the folder "starter": on a profile that
// never had an active module set, the first module-list or reader-panel call installs and
// activates them as one module operation. The module commands await `install()` right after
// their version check and answer its failure instead of running their own body. It blocks, so
// it is called from the blocking pool, where those bodies run. One installation runs at a time;
// a second caller waits and then finds nothing to do. Nothing is retried: a failed installation
// is tried again by the next call. Once the window is gone nothing waits for the modules: the
// installation running is cancelled at its next step, and no other starts in this process.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "wordmere/contracts/catalog.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/modules/installer.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/modules/prober.hpp"

namespace wordmere::commands {

class StarterInstaller {
  public:
    // Registers the starter packages and answers the plan that activates them, or nothing when
    // the registry already had an active set.
    using Planner = std::function<model::Result<std::optional<contracts::UpdatePlan>>(
        const std::filesystem::path& starter_folder)>;
    // Installs and activates a plan as one module operation, holding the module operation permit
    // (which it may wait for) from start to end.
    using Applier = std::function<model::Result<void>(const std::string& operation_id,
                                                      const contracts::UpdatePlan& plan,
                                                      const model::CancelToken& cancel)>;

    // Without a starter folder every call does nothing.
    StarterInstaller(std::optional<std::filesystem::path> starter_folder, Planner planner,
                     Applier applier);

    model::Result<void> install();
    // The page is gone: a running installation ends "cancelled" at its next step (the step under
    // way is finished), and every later call answers "cancelled" at once.
    void close();

  private:
    std::optional<std::filesystem::path> folder_;
    Planner planner_;
    Applier applier_;
    std::mutex operation_lock_;  // held for a whole installation
    model::CancelToken closing_;
};

// The planner over the module manager: the packages of the starter table registered, and the
// plan that activates them.
StarterInstaller::Planner starter_planner(std::shared_ptr<modules::ModuleManager> manager);

// `apply` (the module host's plan application) run under the module manager's operation permit:
// waited for while another module operation runs, released as soon as `apply` returns.
StarterInstaller::Applier under_operation_permit(std::shared_ptr<modules::ModuleManager> manager,
                                                 StarterInstaller::Applier apply);

// The one installer of a process, shared by the module list and the reader lookup: the starter
// table's planner, and the plan applied as one module operation under the operation permit,
// each new version probed by `prober`.
std::shared_ptr<StarterInstaller> make_starter_installer(
    std::optional<std::filesystem::path> starter_folder,
    std::shared_ptr<modules::ModuleManager> manager, std::shared_ptr<modules::ModuleProber> prober,
    modules::InstallOptions options = {});

}  // namespace wordmere::commands
