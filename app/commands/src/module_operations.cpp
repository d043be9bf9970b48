// The module operation commands over the module host's operation service.

#include "wordmere/commands/module_operations.hpp"

#include <mutex>

#include "frame.hpp"
#include "module_operation_answers.hpp"
#include "wordmere/commands/module_panels.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/module_host/operation_library.hpp"
#include "wordmere/module_host/ui_prober.hpp"
#include "wordmere/worker/probe.hpp"

namespace wordmere::commands {

namespace {

using detail::answer;
using detail::nothing;
using detail::take;
using model::Result;
using module_host::ModuleOperationService;
using records::BodyAnswer;
using records::RequestData;

// A record of the module host as the answer; a failure as it is.
template <typename T>
Result<BodyAnswer> record_answer(Result<T> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return BodyAnswer{records::AnswerData(detail::record_answer_of(std::move(*result)))};
}

// Turns an operation without a value into an answer: success becomes the empty answer, a failure
// keeps its own code and message.
Result<BodyAnswer> done(Result<void> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return nothing();
}

// The controller out of the state's slot; "module_runtime_unconfigured" while it is empty.
Result<std::shared_ptr<OperationController>> controller_of(const shell::Invocation& call) {
    // The local pointer shares ownership, so the controller outlives this call even if the slot is
    // emptied in the meantime.
    std::shared_ptr<shell::ModuleOperationController> held;
    if (call.module_control) held = call.module_control->controller.get();
    auto controller = std::dynamic_pointer_cast<OperationController>(held);
    // One error covers four cases: no module control in the call, an empty slot, a controller of
    // another type, for which the cast gives null, and a controller without a service. Callers may
    // therefore use service() without a null check.
    if (!controller || !controller->service()) {
        return model::fail(model::code::module_runtime_unconfigured,
                           "В этой сборке не настроен публичный корень доверия модулей");
    }
    return controller;
}

// For bodies that need only the service; list_body takes the controller itself because it also
// needs the starter installer.
Result<std::shared_ptr<ModuleOperationService>> service_of(const shell::Invocation& call) {
    auto controller = controller_of(call);
    if (!controller) return std::unexpected(std::move(controller.error()));
    return (*controller)->service();
}

// Adapts a body written against the service to the dispatcher's signature. The service is looked
// up anew on each call, not when the bodies are installed, so a controller put into the slot later
// is found.
template <typename F>
shell::Body with_service(F body) {
    return [body](const shell::Invocation& call, RequestData data) -> Result<BodyAnswer> {
        auto service = service_of(call);
        if (!service) return std::unexpected(std::move(service.error()));
        // The local shared pointer keeps the service alive until the body returns, which makes
        // passing a plain reference sound.
        return body(**service, std::move(data));
    };
}

// The starter modules are installed before the first list; a failed installation is the answer.
Result<BodyAnswer> list_body(const shell::Invocation& call, RequestData d) {
    // The request is decoded first, so a malformed one is refused before anything is installed.
    auto request = take<records::ModulePageRequest>(d);
    if (!request) return std::unexpected(std::move(request.error()));
    auto controller = controller_of(call);
    if (!controller) return std::unexpected(std::move(controller.error()));
    // Having no installer is a normal state: the step is skipped and the list is answered
    // directly.
    if (const auto& starter = (*controller)->starter()) {
        if (auto installed = starter->install(); !installed) {
            return std::unexpected(std::move(installed.error()));
        }
    }
    return record_answer((*controller)->service()->list_modules(*request));
}

// The length check comes before the slot: a too long address is refused in every build.
Result<BodyAnswer> check_updates_body(const shell::Invocation& call, RequestData d) {
    auto urls = take<records::CatalogUrls>(d);
    if (!urls) return std::unexpected(std::move(urls.error()));
    if (auto r = module_host::check_catalog_url_lengths(*urls); !r) {
        return std::unexpected(std::move(r.error()));
    }
    auto service = service_of(call);
    if (!service) return std::unexpected(std::move(service.error()));
    return answer((*service)->check_module_updates(*urls));
}

// Makes or discards a plan, depending on which alternative the request holds. A discard returns
// early; the three planning alternatives share the answer at the end.
Result<BodyAnswer> plan_body(ModuleOperationService& s, RequestData d) {
    auto source = take<records::PlanSource>(d);
    if (!source) return std::unexpected(std::move(source.error()));
    if (const auto* discard = std::get_if<records::PlanDiscard>(&*source)) {
        // A discard yields no plan to send, so the answer is an empty foreign answer, and it is
        // the same whatever the token named.
        s.discard_module_plan(discard->token);
        return BodyAnswer{records::AnswerData(records::ForeignAnswer())};
    }
    // Starts as a failure, so an alternative that none of the branches below handles is answered
    // with the internal error and not with an empty plan.
    Result<module_host::PlannedModuleUpdate> planned =
        std::unexpected(model::AppError::internal_error());
    if (const auto* version = std::get_if<records::PlanVersion>(&*source)) {
        planned = s.plan_module_set_update(version->request, version->rollback);
    } else if (const auto* disable = std::get_if<records::PlanDisable>(&*source)) {
        planned = s.plan_module_disable(disable->module_id, disable->cascade);
    } else if (const auto* refresh = std::get_if<records::PlanRefresh>(&*source)) {
        planned = s.plan_module_version(refresh->module_id, refresh->version);
    }
    return record_answer(std::move(planned));
}

// `start_module_operation`, `disable_module` and `rollback_modules`: the plan decides.
Result<BodyAnswer> start_body(ModuleOperationService& s, RequestData d) {
    // This body serves three commands and does not see which one was called; only the token and
    // the after_jobs flag reach the service.
    auto start = take<records::StartOperation>(d);
    if (!start) return std::unexpected(std::move(start.error()));
    return answer(s.begin_module_operation(start->token, start->after_jobs));
}

Result<BodyAnswer> status_body(ModuleOperationService& s, RequestData d) {
    auto id = take<std::string>(d);
    if (!id) return std::unexpected(std::move(id.error()));
    return record_answer(s.get_module_operation_status(*id));
}

Result<BodyAnswer> cancel_body(ModuleOperationService& s, RequestData d) {
    auto id = take<std::string>(d);
    if (!id) return std::unexpected(std::move(id.error()));
    return done(s.cancel_module_operation(*id));
}

Result<BodyAnswer> rollback_body(ModuleOperationService& s, RequestData d) {
    auto id = take<std::string>(d);
    if (!id) return std::unexpected(std::move(id.error()));
    return answer(s.rollback_module_activation(*id));
}

// A removal that ends abnormally has its own answer, not the frame's "internal_error".
Result<BodyAnswer> remove_body(ModuleOperationService& s, RequestData d) {
    auto id = take<records::ModuleId>(d);
    if (!id) return std::unexpected(std::move(id.error()));
    // Only the removal stands inside the try. A failure it returns keeps its own code through
    // done(); only an exception is turned into module_operation_failed.
    try {
        return done(s.run_module_removal(id->value));
    } catch (...) {
        return model::fail(model::code::module_operation_failed,
                           "Не удалось завершить удаление модуля");
    }
}

// Picks the prober by the kind in the module's manifest: a ui module is probed through the panel
// service, any other kind through a worker. Callers see a single prober and need not know the
// difference.
class KindProber final : public modules::ModuleProber {
  public:
    // Only a weak pointer is handed on, so this class does not itself keep the panel service
    // alive.
    explicit KindProber(std::weak_ptr<module_host::ModuleService> panels)
        : panels_(module_host::make_ui_prober(std::move(panels))) {}
    std::unique_ptr<modules::PendingProbe> probe(
        const modules::InstalledModuleVersion& version,
        const contracts::CoreCapabilities& capabilities) override {
        if (version.manifest.kind == contracts::ModuleKind::ui) {
            return panels_->probe(version, capabilities);
        }
        return workers_.probe(version, capabilities);
    }

  private:
    std::shared_ptr<modules::ModuleProber> panels_;
    worker::WorkerModuleProber workers_;
};

// The library start-up opened, kept without keeping it alive.
class LibraryCell {
  public:
    void set(const std::shared_ptr<library::LibraryService>& library) {
        // Storing and reading a weak pointer from two threads at once is a data race, so both set
        // and get take the lock.
        std::lock_guard guard(lock_);
        library_ = library;
    }
    std::shared_ptr<library::LibraryService> get() {
        std::lock_guard guard(lock_);
        // Null if no library was ever set or if the last owner has released it. Otherwise the
        // returned pointer keeps the library open for as long as the caller holds it.
        return library_.lock();
    }

  private:
    std::mutex lock_;
    std::weak_ptr<library::LibraryService> library_;
};

}  // namespace

// Takes a weak pointer; make_operation_controller passes its shared one, which converts without
// adding an owner.
std::shared_ptr<modules::ModuleProber> make_module_prober(
    std::weak_ptr<module_host::ModuleService> panels) {
    return std::make_shared<KindProber>(std::move(panels));
}

// Assembles the operation service from parts of the panel service, the library and the options,
// and wraps it in a controller together with the starter installer. The panel service must not be
// null, since its config is read at once.
std::shared_ptr<OperationController> make_operation_controller(
    const std::shared_ptr<module_host::ModuleService>& panels,
    std::shared_ptr<library::LibraryService> library, ModuleOperationOptions options,
    std::shared_ptr<StarterInstaller> starter) {
    module_host::ModuleOperationConfig config;
    // The manager is taken from the panel service's config and not made here, so panels and
    // operations are set up with the same one.
    config.manager = panels->config().manager;
    config.library = module_host::make_operation_library(std::move(library));
    config.prober = make_module_prober(panels);
    config.install = std::move(options.install);
    config.catalog_fetch = std::move(options.catalog_fetch);
    return std::make_shared<OperationController>(
        std::make_shared<ModuleOperationService>(std::move(config)), std::move(starter));
}

// Wraps the desktop hook and sets the controller hook. Call it after the desktop hook has been
// assigned: a hook assigned later would replace the wrapper, the cell would stay empty and no
// controller would be made.
void add_module_operation_services(shell::StartupServices& services,
                                   ModuleOperationOptions options) {
    // Shared by both hooks: the first writes the library into it, the second reads it. It has to
    // be on the heap because the hooks run after this function has returned.
    auto cell = std::make_shared<LibraryCell>();
    services.desktop_service = [cell, inner = std::move(services.desktop_service)](
                                   std::shared_ptr<library::LibraryService> library,
                                   const library::LibraryResourceServer& resources)
        -> std::shared_ptr<shell::DesktopService> {
        // Must come before the call of the inner hook, which moves the library pointer away.
        cell->set(library);
        // Without a desktop hook of its own, start-up makes its plain one.
        return inner ? inner(std::move(library), resources) : nullptr;
    };
    // Depends on the desktop hook having run before, as that is what fills the cell.
    services.operation_controller =
        [cell, options = std::move(options)](const std::shared_ptr<shell::ModuleUiService>& ui)
        -> std::shared_ptr<shell::ModuleOperationController> {
        const auto panels = std::dynamic_pointer_cast<PanelService>(ui);
        auto library = cell->get();
        // Returns no controller if the panel service is of another type or has no host, or if the
        // library is gone. The operation commands then answer module_runtime_unconfigured through
        // controller_of.
        if (!panels || !panels->host() || !library) return nullptr;
        // The captured options are constant inside this lambda, so they are copied and not moved,
        // and a second call of the hook finds them intact.
        return make_operation_controller(panels->host(), std::move(library), options,
                                         panels->starter());
    };
}

// list_modules and check_module_updates are registered unwrapped because they need the invocation
// or must check the request before looking for the service; the other rows go through
// with_service.
void install_module_operation_bodies(shell::Dispatcher& dispatcher) {
    struct Row {
        std::string_view command;
        shell::Body body;
        bool blocking;
    };
    // Starting and cancelling only touch the in-memory tables; the rest reads the registry, the
    // library or the network.
    const Row rows[] = {
        {"list_modules", list_body, true},
        {"check_module_updates", check_updates_body, true},
        {"plan_module_update", with_service(plan_body), true},
        {"start_module_operation", with_service(start_body), false},
        {"disable_module", with_service(start_body), false},
        {"rollback_modules", with_service(start_body), false},
        {"get_module_operation", with_service(status_body), true},
        {"cancel_module_operation", with_service(cancel_body), false},
        {"rollback_module_activation", with_service(rollback_body), true},
        {"remove_module", with_service(remove_body), true},
    };
    for (const auto& row : rows)
        dispatcher.set_body(row.command, {row.body, row.blocking});
}

}  // namespace wordmere::commands
