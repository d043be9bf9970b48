#include <variant>

#include "wordmere/base/utf8.hpp"
#include "wordmere/model/error_json.hpp"
#include "wordmere/shell/bodies.hpp"
#include "wordmere/shell/dispatcher.hpp"
#include "wordmere/shell/shell_host.hpp"

namespace wordmere::shell {

using records::ArgumentForm;
using records::StateKind;

namespace {

// A call handed to a pool. Should the pool drop it unrun (stopped, or without a thread), it is
// answered as a failed background task instead of being left to the reply's refusal.
struct HandedCall {
    explicit HandedCall(Call c) : call(std::move(c)) {}
    HandedCall(HandedCall&&) = default;
    HandedCall& operator=(HandedCall&&) = delete;
    ~HandedCall() {
        if (call.reply.pending()) {
            call.reply.reject(model::app_error_to_json(model::AppError::internal_error()));
        }
    }
    Call call;
};

// The command's service and body behind the records' road: reading, version check, slot, body,
// answer writing.
class WrapperServices final : public records::CommandServices {
  public:
    // `at_once`: the body's `at_once` runs in place of its body, on the delivering thread.
    WrapperServices(const CommandBody& body, Invocation& call,
                    std::shared_ptr<DesktopSlot> desktop_slot, bool at_once = false)
        : body_(body), call_(call), desktop_slot_(std::move(desktop_slot)), at_once_(at_once) {}

    model::Result<void> take_service() override {
        if (desktop_slot_) call_.desktop = desktop_slot_->get();
        if (!call_.desktop) {
            return model::fail(model::code::core_profile_closed,
                               "Служба профиля закрыта для обновления Core");
        }
        return {};
    }

    model::Result<records::BodyAnswer> run(const records::CommandEntry&,
                                           records::RequestData data) override {
        if (call_.entry->name == "restart_core") {
            restart = true;  // the wrapper hands the call to the shell instead of answering
            return records::BodyAnswer{std::monostate{}};
        }
        if (at_once_) {
            std::optional<model::Result<records::BodyAnswer>> answer;
            try {
                answer = body_.at_once(call_, data);
            } catch (...) {
                answer.reset();  // the usual road judges the call as it always does
            }
            if (answer) return std::move(*answer);
            deferred = true;
            return std::unexpected(model::AppError::internal_error());  // never delivered
        }
        if (!body_.run) return absent_body();
        try {
            return body_.run(call_, std::move(data));
        } catch (...) {
            return std::unexpected(model::AppError::internal_error());
        }
    }

    bool restart = false;
    bool deferred = false;  // `at_once` could not answer without waiting
    std::optional<std::string> refusal;

  private:
    // Without a body in this build: the error of the service's absence where the command's state
    // says its service is missing, else a refusal (nothing is answered as success).
    model::Result<records::BodyAnswer> absent_body() {
        switch (call_.entry->state) {
            case StateKind::module_ui:
                if (!call_.module_ui->service.get()) {
                    return model::fail(model::code::module_runtime_unconfigured,
                                       "Для модулей не настроено доверие сборки");
                }
                break;
            case StateKind::module_control:
                if (!call_.module_control->controller.get()) {
                    return model::fail(
                        model::code::module_runtime_unconfigured,
                        "В этой сборке не настроен публичный корень доверия модулей");
                }
                break;
            case StateKind::core_update:
                if (!call_.core_update->runtime.get()) {
                    return model::fail(model::code::core_updater_unconfigured,
                                       "В этой сборке не настроены ключи доверия обновлений Core");
                }
                break;
            default:
                break;
        }
        refusal = "command " + std::string(call_.entry->name) + " has no handler in this build";
        return std::unexpected(model::AppError::internal_error());
    }

    const CommandBody& body_;
    Invocation& call_;
    std::shared_ptr<DesktopSlot> desktop_slot_;
    bool at_once_;
};

// The request member of a call, or null.
const nlohmann::json* request_of(const Call& call) {
    if (!call.args.is_object()) return nullptr;
    const auto it = call.args.find("request");
    return it == call.args.end() ? nullptr : &*it;
}

void deliver(Reply& reply, records::CommandReply answer) {
    switch (answer.kind) {
        case records::CommandReply::Kind::answer:
            reply.resolve(std::move(answer.text));
            break;
        case records::CommandReply::Kind::failure:
            if (base::is_valid_utf8(answer.text)) {
                reply.reject(std::move(answer.text));
            } else if (answer.error) {
                reply.refuse(base::to_lossy_utf8(answer.error->to_text()));
            } else {
                reply.refuse(base::to_lossy_utf8(answer.text));
            }
            break;
        case records::CommandReply::Kind::rejection:
            reply.refuse(std::move(answer.text));
            break;
    }
}

}  // namespace

CommandRuntime::CommandRuntime(std::size_t workers, std::size_t blocking)
    : workers_("wordmere-async", workers), blocking_("wordmere-block", blocking) {}

CommandRuntime::~CommandRuntime() {
    shutdown();
}

void CommandRuntime::shutdown() {
    // The bodies first: a wrapper still running hands its body to a pool that refuses it.
    blocking_.stop();
    workers_.stop();
}

std::string state_missing_refusal(std::string_view command, std::string_view argument) {
    return "command " + std::string(command) + ": the shared state of argument `" +
           std::string(argument) + "` is not registered";
}

Dispatcher::Dispatcher(CommandRuntime& runtime)
    : runtime_(runtime), bodies_(std::make_shared<Bodies>()) {
    set_body("working_folder", {working_folder_body, false});
    set_body("open_donation", {open_donation_body, true});
}

void Dispatcher::set_body(std::string_view command, CommandBody body) {
    if (const auto index = records::command_index(command)) (*bodies_)[*index] = std::move(body);
}

bool Dispatcher::invoke_dispatch(Call&& call) {
    const auto index = records::command_index(call.command);
    if (!index) return false;
    std::shared_ptr<const Bodies> bodies = bodies_;
    if (records::commands()[*index].inline_run) {
        run_wrapper(runtime_, bodies, *index, std::move(call));
        return true;
    }
    if ((*bodies)[*index].at_once && answer_at_once(*bodies, *index, call)) return true;
    runtime_.workers().post([&runtime = runtime_, bodies = std::move(bodies), i = *index,
                             handed = HandedCall(std::move(call))]() mutable {
        run_wrapper(runtime, bodies, i, std::move(handed.call));
    });
    return true;
}

bool Dispatcher::answer_at_once(const Bodies& bodies, std::size_t index, Call& call) {
    const records::CommandEntry& entry = records::commands()[index];
    // The panel polls are all of one form: their state, then the request.
    if (entry.form != ArgumentForm::state_request || entry.state != StateKind::module_ui) {
        return false;
    }
    Invocation inv;
    inv.entry = &entry;
    inv.app = call.app;
    inv.module_ui = call.app->states().find<ModuleUiState>();
    if (!inv.module_ui) return false;  // the usual road refuses it
    WrapperServices services(bodies[index], inv, nullptr, true);
    auto answer = records::dispatch_command(entry.name, request_of(call), services);
    if (services.deferred) return false;
    deliver(call.reply, std::move(answer));
    return true;
}

void Dispatcher::run_wrapper(CommandRuntime& runtime, const std::shared_ptr<const Bodies>& bodies,
                             std::size_t index, Call call) {
    const records::CommandEntry& entry = records::commands()[index];
    Invocation inv;
    inv.entry = &entry;
    inv.app = call.app;
    StateRegistry& states = call.app->states();
    std::shared_ptr<DesktopSlot> desktop_slot;

    // The shared states, in the order of the command's form; `app` never fails, and `request` is
    // read on the records' road below.
    const auto bind_state = [&](StateKind kind, std::string_view argument) {
        bool found = false;
        switch (kind) {
            case StateKind::desktop:
                desktop_slot = states.find<DesktopSlot>();
                found = desktop_slot != nullptr;
                break;
            case StateKind::working_folder:
                inv.working_folder = states.find<WorkingFolderLocation>();
                found = inv.working_folder != nullptr;
                break;
            case StateKind::module_ui:
                inv.module_ui = states.find<ModuleUiState>();
                found = inv.module_ui != nullptr;
                break;
            case StateKind::module_control:
                inv.module_control = states.find<ModuleControlState>();
                found = inv.module_control != nullptr;
                break;
            case StateKind::core_update:
                inv.core_update = states.find<CoreUpdateState>();
                found = inv.core_update != nullptr;
                break;
            case StateKind::none:
                found = true;
                break;
        }
        if (!found) call.reply.refuse(state_missing_refusal(entry.name, argument));
        return found;
    };
    bool bound = true;
    switch (entry.form) {
        case ArgumentForm::state_request:
        case ArgumentForm::app_state_request:
            bound = bind_state(entry.state, "state");
            break;
        case ArgumentForm::request_only:
        case ArgumentForm::app_request:
            break;
        case ArgumentForm::state_desktop_request:
            bound = bind_state(StateKind::working_folder, "state") &&
                    bind_state(StateKind::desktop, "desktop");
            break;
    }
    if (!bound) return;
    inv.desktop_slot = desktop_slot;

    const CommandBody& body = (*bodies)[index];
    bool blocking = !entry.inline_run && body.blocking;
    if (blocking && body.light) {
        try {
            blocking = !body.light(inv, request_of(call));
        } catch (...) {
            blocking = true;  // the pool's road judges the call as it always does
        }
    }

    auto road = [bodies, index, inv = std::move(inv), desktop_slot = std::move(desktop_slot),
                 handed = HandedCall(std::move(call))]() mutable {
        Call& call = handed.call;
        WrapperServices services((*bodies)[index], inv, desktop_slot);
        auto answer = records::dispatch_command(inv.entry->name, request_of(call), services);
        if (services.restart && answer.kind == records::CommandReply::Kind::answer) {
            call.app->request_restart(std::move(call.reply));
        } else if (services.refusal) {
            call.reply.refuse(std::move(*services.refusal));
        } else {
            deliver(call.reply, std::move(answer));
        }
    };
    // The body that blocks runs on the pool for blocking work and gives its worker back.
    if (!blocking) {
        road();
    } else {
        runtime.blocking().post(std::move(road));
    }
}

}  // namespace wordmere::shell
