#include "wordmere/commands/core_update.hpp"

#include <cstdio>

#include "frame.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/commands/desktop.hpp"
#include "wordmere/commands/module_operations.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/shell/shell_host.hpp"
#include "wordmere/shell/startup_services.hpp"
#include "wordmere/update/boot_check.hpp"
#include "wordmere/update/build_info.hpp"
#include "wordmere/update/commands.hpp"
#include "wordmere/update/feed.hpp"
#include "wordmere/update/online_install.hpp"

namespace wordmere::commands {

namespace {

using detail::answer;
using detail::nothing;
using detail::take;
using Answer = model::Result<records::BodyAnswer>;

// The record of `core_update_status`, written by its own declaration.
class BuildInfoAnswer final : public records::AnswerRecord {
  public:
    explicit BuildInfoAnswer(update::CoreBuildInfo info) : info_(std::move(info)) {}
    void write_json(std::string& out) const override { json::write_text(out, info_); }
    records::Json to_json_value() const override { return json::to_value(info_); }

  private:
    update::CoreBuildInfo info_;
};

// The runtime the state holds, or null for a build without one.
model::Result<std::shared_ptr<update::CoreUpdateRuntime>> runtime_of(
    const shell::Invocation& call) {
    const auto held = call.core_update ? call.core_update->runtime.get() : nullptr;
    if (!held) return std::shared_ptr<update::CoreUpdateRuntime>();
    const auto* handle = dynamic_cast<const CoreUpdateHandle*>(held.get());
    if (handle == nullptr) return std::unexpected(model::AppError::internal_error());
    return handle->runtime();
}

Answer void_answer(model::Result<void> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return nothing();
}

// Moves the held service out under the slot's lock and drops it outside.
template <typename Slot>
std::function<void()> emptier(std::shared_ptr<Slot> slot) {
    return [slot = std::move(slot)] {
        if (!slot) return;
        auto held = slot->get();
        slot->clear();
        held.reset();
    };
}

update::ProfileHolders holders_of(const shell::Invocation& call) {
    auto& states = call.app->states();
    const auto control = states.find<shell::ModuleControlState>();
    const auto ui = states.find<shell::ModuleUiState>();
    return update::ProfileHolders{
        emptier(control ? std::shared_ptr<shell::ServiceSlot<shell::ModuleOperationController>>(
                              control, &control->controller)
                        : nullptr),
        emptier(ui ? std::shared_ptr<shell::ServiceSlot<shell::ModuleUiService>>(ui, &ui->service)
                   : nullptr),
        emptier(states.find<shell::ResourceSlot>()), emptier(states.find<shell::DesktopSlot>())};
}

Answer status_body(const shell::Invocation& call, records::RequestData) {
    auto runtime = runtime_of(call);
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    records::ForeignAnswer record =
        std::make_shared<BuildInfoAnswer>(update::core_update_status(runtime->get()));
    return records::BodyAnswer{records::AnswerData(std::move(record))};
}

Answer confirm_body(const shell::Invocation& call, records::RequestData) {
    auto runtime = runtime_of(call);
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    return void_answer(update::confirm_core_health(runtime->get()));
}

// The refusing commands share one form: the runtime, then their body.
template <model::Result<void> (*Body)(const update::CoreUpdateRuntime*)>
Answer refusing_body(const shell::Invocation& call, records::RequestData) {
    auto runtime = runtime_of(call);
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    return void_answer(Body(runtime->get()));
}

Answer check_body(const shell::Invocation& call, records::RequestData) {
    auto runtime = runtime_of(call);
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    if (!*runtime) return std::unexpected(update::updater_unconfigured());
    return answer(update::check_core_update(**runtime));
}

Answer install_online_body(const shell::Invocation& call, records::RequestData data) {
    auto requested = take<contracts::Version>(data);
    if (!requested) return std::unexpected(std::move(requested.error()));
    auto runtime = runtime_of(call);
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    if (!*runtime) return std::unexpected(update::updater_unconfigured());
    auto outcome = update::install_online_core_update(**runtime, *requested,
                                                      update::InstallContext{holders_of(call), {}});
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (const auto* answered = std::get_if<update::InstallAnswer>(&*outcome)) {
        return answer(model::Result<std::optional<contracts::Version>>(answered->offered));
    }
    // Installed: the shell ends the loop and starts the new build. The answer names the version
    // asked for, which no refusal ever answers, and the page goes with the window.
    call.app->request_restart(shell::Reply());
    return answer(model::Result<std::optional<contracts::Version>>(*requested));
}

// The tracked operations of the module operation service: one runs from its start until it is
// done, also while it still waits for the library's jobs and holds no permit yet. The permit
// alone is no answer: an online install holds it itself when it asks again.
class TrackedOperationsWatch final : public update::ModuleOperationWatch {
  public:
    explicit TrackedOperationsWatch(std::shared_ptr<module_host::ModuleOperationService> service)
        : service_(std::move(service)) {}
    bool any_module_operation_running() override {
        return service_->any_module_operation_running();
    }

  private:
    std::shared_ptr<module_host::ModuleOperationService> service_;
};

}  // namespace

model::Result<void> check_core_boot_at_startup(const std::filesystem::path& recovery_folder,
                                               const shell::ModuleHostConfig& config) {
    if (!config.module_manager) return {};
    auto outcome = update::check_core_boot(recovery_folder, *config.module_manager,
                                           config.core_capabilities, update::compiled_build_id());
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (outcome->notice) {
        const std::string line = "Wordmere: обновление Основы закрыто: " +
                                 base::to_lossy_utf8(outcome->notice->to_text()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    return {};
}

model::Result<std::shared_ptr<shell::CoreUpdateRuntime>> create_core_update_handle(
    shell::CoreUpdateInputs inputs, std::string updater_public_key) {
    update::RuntimeParts parts;
    parts.manager = inputs.module_manager;
    parts.library = desktop_library_link(inputs.desktop);
    parts.module_operations = module_operation_link(inputs.controller);
    parts.capabilities = std::move(inputs.capabilities);
    parts.build_id = update::compiled_build_id();
    parts.working_folder = std::move(inputs.working_folder);
    parts.recovery_folder = std::move(inputs.recovery_folder);
    parts.settings.feed_base = std::string(update::compiled_feed_base());
    parts.settings.updater_public_key = std::move(updater_public_key);
    parts.settings.layout = update::compiled_install_layout();
    parts.settings.extra_ca_file = update::compiled_extra_ca_file();
    // Without its own path this build cannot install: the preflight then refuses.
    if (auto exe = update::running_executable()) parts.settings.install_target = std::move(*exe);
    auto runtime = update::create_core_update_runtime(std::move(parts));
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    return std::make_shared<CoreUpdateHandle>(std::move(*runtime));
}

void add_core_update_services(shell::StartupServices& services, std::string updater_public_key) {
    services.check_core_boot = check_core_boot_at_startup;
    services.core_update = [key = std::move(updater_public_key)](shell::CoreUpdateInputs inputs) {
        return create_core_update_handle(std::move(inputs), key);
    };
}

update::ModuleOperationLink module_operation_link(
    std::weak_ptr<shell::ModuleOperationController> controller) {
    return [controller = std::move(controller)]() -> std::shared_ptr<update::ModuleOperationWatch> {
        const auto operations = std::dynamic_pointer_cast<OperationController>(controller.lock());
        if (!operations || !operations->service()) return nullptr;
        return std::make_shared<TrackedOperationsWatch>(operations->service());
    };
}

update::LibraryLink desktop_library_link(std::weak_ptr<shell::DesktopService> desktop) {
    return [desktop = std::move(desktop)]() -> std::shared_ptr<update::LibraryAccess> {
        const auto service = desktop.lock();
        if (!service) return nullptr;
        std::shared_ptr<library::LibraryService> library;
        if (const auto* own = dynamic_cast<const LibraryDesktop*>(service.get())) {
            library = own->shared_library();
        } else if (const auto* basic = dynamic_cast<const shell::BasicDesktop*>(service.get())) {
            library = basic->library();
        }
        if (!library) return nullptr;
        return update::library_link(library)();
    };
}

void install_core_update_bodies(shell::Dispatcher& dispatcher) {
    dispatcher.set_body("core_update_status", {status_body, true});
    dispatcher.set_body("confirm_core_health", {confirm_body, false});
    dispatcher.set_body("plan_core_update", {refusing_body<update::plan_core_update>, false});
    dispatcher.set_body("prepare_core_update", {refusing_body<update::prepare_core_update>, true});
    dispatcher.set_body("install_core_update", {refusing_body<update::install_core_update>, true});
    dispatcher.set_body("cancel_core_update", {refusing_body<update::cancel_core_update>, true});
    // The feed commands wait on the network: they run on the pool for blocking work.
    dispatcher.set_body("check_core_update", {check_body, true});
    dispatcher.set_body("install_online_core_update", {install_online_body, true});
}

}  // namespace wordmere::commands
