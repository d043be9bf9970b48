#include <boost/asio/post.hpp>

#include <limits>
#include <optional>
#include <variant>

#include "wordmere/shell/bodies.hpp"
#include "wordmere/shell/dispatcher.hpp"
#include "wordmere/shell/shell_host.hpp"
#include "wordmere/shell/utf8.hpp"

namespace wordmere::shell {

namespace {

std::string type_name(const nlohmann::json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
        return "a negative integer";
    }
    if (v.is_number_integer()) return "an unsigned integer";
    if (v.is_number_float()) return "a floating-point number";
    if (v.is_string()) return "a string";
    if (v.is_boolean()) return "a boolean";
    if (v.is_null()) return "null";
    if (v.is_array()) return "an array";
    return "an object";
}

// A JSON integer that is not negative (the reader keeps positive numbers unsigned, values built
// in code may be signed).
std::optional<std::uint64_t> unsigned_value(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    }
    return std::nullopt;
}

std::string expected_but(std::string_view what, const nlohmann::json& found) {
    return "invalid type: expected " + std::string(what) + ", found " + type_name(found);
}

std::expected<std::uint32_t, std::string> read_version(const nlohmann::json& record) {
    const auto it = record.find("api_version");
    if (it == record.end()) return std::unexpected("missing field `api_version`");
    const auto value = unsigned_value(*it);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected("field `api_version`: " +
                               expected_but("an unsigned 32-bit integer", *it));
    }
    return static_cast<std::uint32_t>(*value);
}

void deliver(Reply& reply, const model::Result<Answer>& result) {
    if (result) {
        auto text = write_api_response(*result);
        if (text) {
            reply.resolve(std::move(*text));
        } else {
            reply.refuse(std::move(text.error()));
        }
        return;
    }
    auto text = write_app_error(result.error());
    if (text) {
        reply.reject(std::move(*text));
    } else {
        reply.refuse(to_lossy_utf8(result.error().to_text()));
    }
}

model::Result<Answer> run_guarded(const Body& body, const Invocation& call) {
    try {
        return body(call);
    } catch (...) {
        return model::fail("internal_error", "Фоновая операция завершилась с ошибкой");
    }
}

// What a command without a body of its own answers: the error of its service's absence where its
// state says the service is missing.
std::variant<model::AppError, std::string> absent_body(const Invocation& call) {
    switch (call.spec->state) {
        case StateKind::module_ui:
            if (!call.module_ui->service.get()) {
                return model::AppError::make("module_runtime_unconfigured",
                                             "Для модулей не настроено доверие сборки");
            }
            break;
        case StateKind::module_control:
            if (!call.module_control->controller.get()) {
                return model::AppError::make(
                    "module_runtime_unconfigured",
                    "В этой сборке не настроен публичный корень доверия модулей");
            }
            break;
        case StateKind::core_update:
            if (!call.core_update->runtime.get()) {
                return model::AppError::make(
                    "core_updater_unconfigured",
                    "В этой сборке не настроены ключи доверия обновлений Core");
            }
            break;
        default:
            break;
    }
    return "command " + std::string(call.spec->name) + " has no handler in this build";
}

}  // namespace

CommandRuntime::CommandRuntime(std::size_t workers, std::size_t blocking)
    : workers_(workers), blocking_(blocking) {}

CommandRuntime::~CommandRuntime() {
    shutdown();
}

void CommandRuntime::shutdown() {
    blocking_.stop();
    workers_.stop();
    blocking_.join();
    workers_.join();
}

std::string state_missing_refusal(std::string_view command, std::string_view argument) {
    return "command " + std::string(command) + ": the shared state of argument `" +
           std::string(argument) + "` is not registered";
}

std::string missing_argument_refusal(std::string_view command, std::string_view argument) {
    return "command " + std::string(command) + " is missing its argument `" +
           std::string(argument) + "`";
}

std::string invalid_argument_refusal(std::string_view command, std::string_view argument,
                                     std::string_view reader_message) {
    return "invalid argument `" + std::string(argument) + "` for command " + std::string(command) +
           ": " + std::string(reader_message);
}

std::expected<std::pair<std::uint32_t, nlohmann::json>, std::string> read_request(
    const CommandSpec& spec, const nlohmann::json& request) {
    if (!request.is_object()) return std::unexpected(expected_but("an object", request));
    auto version = read_version(request);
    if (!version) return std::unexpected(version.error());
    if (spec.data == DataKind::own_record) return std::pair{*version, request};
    const auto it = request.find("data");
    if (it == request.end()) {
        if (spec.data == DataKind::text_or_null) return std::pair{*version, nlohmann::json()};
        return std::unexpected("missing field `data`");
    }
    const auto& data = *it;
    const auto bad = [&](std::string_view what) {
        return std::unexpected("field `data`: " + expected_but(what, data));
    };
    switch (spec.data) {
        case DataKind::none:
            if (!data.is_null()) return bad("null");
            break;
        case DataKind::text:
            if (!data.is_string()) return bad("a string");
            break;
        case DataKind::number:
            if (!unsigned_value(data)) return bad("an unsigned integer");
            break;
        case DataKind::record:
            if (!data.is_object()) return bad("an object");
            break;
        case DataKind::text_or_null:
            if (!data.is_string() && !data.is_null()) return bad("a string or null");
            break;
        case DataKind::version_text:
            if (!data.is_string()) return bad("a string");
            if (!is_semver(data.get_ref<const std::string&>())) {
                return std::unexpected("field `data`: not a semantic version");
            }
            break;
        case DataKind::own_record:
            break;
    }
    return std::pair{*version, data};
}

Dispatcher::Dispatcher(CommandRuntime& runtime)
    : runtime_(runtime), bodies_(std::make_shared<Bodies>()) {
    set_body("working_folder", {working_folder_body, false});
    set_body("open_donation", {open_donation_body, true});
}

void Dispatcher::set_body(std::string_view command, CommandBody body) {
    if (const auto index = find_command(command)) (*bodies_)[*index] = std::move(body);
}

bool Dispatcher::invoke_dispatch(Call&& call) {
    const auto index = find_command(call.command);
    if (!index) return false;
    std::shared_ptr<const Bodies> bodies = bodies_;
    if (kCommands[*index].inline_run) {
        run_wrapper(runtime_, bodies, *index, std::move(call));
        return true;
    }
    boost::asio::post(runtime_.workers(), [&runtime = runtime_, bodies = std::move(bodies),
                                           i = *index, call = std::move(call)]() mutable {
        run_wrapper(runtime, bodies, i, std::move(call));
    });
    return true;
}

void Dispatcher::run_wrapper(CommandRuntime& runtime, const std::shared_ptr<const Bodies>& bodies,
                             std::size_t index, Call call) {
    const CommandSpec& spec = kCommands[index];
    Invocation inv;
    inv.spec = &spec;
    inv.app = call.app;
    StateRegistry& states = call.app->states();
    std::shared_ptr<DesktopSlot> desktop_slot;

    // Arguments, in the order of the command's form; the first that fails ends the call.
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
        if (!found) call.reply.refuse(state_missing_refusal(spec.name, argument));
        return found;
    };
    const auto bind_request = [&] {
        const auto it = call.args.is_object() ? call.args.find("request") : call.args.end();
        if (!call.args.is_object() || it == call.args.end()) {
            call.reply.refuse(missing_argument_refusal(spec.name, "request"));
            return false;
        }
        auto read = read_request(spec, *it);
        if (!read) {
            call.reply.refuse(invalid_argument_refusal(spec.name, "request", read.error()));
            return false;
        }
        inv.api_version = read->first;
        inv.data = std::move(read->second);
        return true;
    };
    bool bound = true;
    switch (spec.form) {
        case ArgForm::a:
        case ArgForm::d:
            bound = bind_state(spec.state, "state") && bind_request();
            break;
        case ArgForm::b:
        case ArgForm::c:
            bound = bind_request();
            break;
        case ArgForm::e:
            bound = bind_state(StateKind::working_folder, "state") &&
                    bind_state(StateKind::desktop, "desktop") && bind_request();
            break;
    }
    if (!bound) return;

    if (auto version = model::check_api_version(inv.api_version); !version) {
        deliver(call.reply, std::unexpected(version.error()));
        return;
    }
    if (spec.validation) {
        deliver(call.reply,
                model::fail("validation_disabled", std::string(validation_message(spec))));
        return;
    }
    if (spec.name == "restart_core") {
        call.app->request_restart(std::move(call.reply));
        return;
    }
    if (desktop_slot) {
        inv.desktop = desktop_slot->get();
        if (!inv.desktop) {
            deliver(call.reply, model::fail("core_profile_closed",
                                            "Служба профиля закрыта для обновления Core"));
            return;
        }
    }
    const CommandBody& body = (*bodies)[index];
    if (!body.run) {
        auto absent = absent_body(inv);
        if (auto* error = std::get_if<model::AppError>(&absent)) {
            deliver(call.reply, std::unexpected(std::move(*error)));
        } else {
            call.reply.refuse(std::get<std::string>(std::move(absent)));
        }
        return;
    }
    if (!body.blocking) {
        deliver(call.reply, run_guarded(body.run, inv));
        return;
    }
    // The wrapper gives its worker back while the body blocks, and answers from a worker again.
    boost::asio::post(runtime.blocking(), [&runtime, bodies, index, inv = std::move(inv),
                                           reply = std::move(call.reply)]() mutable {
        auto result = run_guarded((*bodies)[index].run, inv);
        boost::asio::post(runtime.workers(),
                          [result = std::move(result), reply = std::move(reply)]() mutable {
                              deliver(reply, result);
                          });
    });
}

}  // namespace wordmere::shell
