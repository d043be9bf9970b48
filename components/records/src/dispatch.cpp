/*
 * Carries a named call from raw JSON to a finished answer, for application commands and for
 * methods called by modules. Both paths look up a table row, let its reader parse the request,
 * check the API version, run the work through the services object and let the row's writer build
 * the answer. dispatch_command reports through a CommandReply, either as plain rejection text or
 * as a structured failure, while dispatch_module_method returns a Result and adds limits on call
 * id, frame size, permission and session. The order of the checks decides which error a caller
 * sees when several apply.
 */
#include "wordmere/records/dispatch.hpp"

#include <algorithm>
#include <vector>

#include "wordmere/json/writer.hpp"
#include "wordmere/records/codec.hpp"

namespace wordmere::records {

namespace {

// Arrays and objects nested deeper than the readers accept. The walk keeps its own stack, so a
// hostile depth cannot exhaust the thread's.
bool nested_too_deep(const Json& value) {
    struct Frame {
        const Json* v;
        int depth;
    };
    // The root counts as level 1, so a container at level kMaxDepth still passes and one at
    // kMaxDepth + 1 is refused.
    std::vector<Frame> stack{{&value, 1}};
    while (!stack.empty()) {
        // Copies the frame, since pop_back destroys the element it came from.
        const auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        if (depth > json::kMaxDepth) return true;
        for (const auto& child : *v) {
            // Scalars are never pushed, so a long flat array does not grow the stack.
            if (child.is_structured()) stack.push_back({&child, depth + 1});
        }
    }
    return false;
}

// Errors about the module frame differ in code but share one message.
AppError frame_error(std::string_view code) {
    return AppError::make(code, model::message::module_ui_failed);
}

// An error the application knows about: the reply carries it both as JSON text and as a value. The
// text must be made first, because the error is moved out afterwards.
CommandReply failure(AppError error) {
    CommandReply reply;
    reply.kind = CommandReply::Kind::failure;
    reply.text = json::to_text(model::app_error_to_json_value(error));
    reply.error = std::move(error);
    return reply;
}

// A call that could not be understood or answered, reported as plain text rather than JSON. The
// error field is left as it was constructed.
CommandReply rejection(std::string text) {
    CommandReply reply;
    reply.kind = CommandReply::Kind::rejection;
    reply.text = std::move(text);
    return reply;
}

}  // namespace

// Runs one command. Unknown name, absent request, excess depth and unreadable request give a
// rejection, in that order; errors from the version check, the service and the run give a failure.
CommandReply dispatch_command(std::string_view name, const Json* request,
                              CommandServices& services) {
    const auto* entry = find_command(name);
    if (entry == nullptr) {
        std::string text = "command ";
        text.append(name).append(" not found");
        return rejection(std::move(text));
    }
    // A null pointer means the key was absent. A JSON null is a value and goes on to the reader.
    if (request == nullptr) {
        return rejection(invalid_args_text(name, "request", missing_key_text(name, "request")));
    }
    if (nested_too_deep(*request)) {
        return rejection(invalid_args_text(name, "request", "recursion limit exceeded"));
    }
    auto reading = entry->read(*request);
    if (!reading) return rejection(invalid_args_text(name, "request", reading.error()));

    // VersionCheck::first tests the version before the service is taken, in_body after it. With a
    // wrong version and a service that cannot be taken, get_job reports the version and list_jobs
    // reports the service error.
    if (entry->version == VersionCheck::first) {
        if (auto ok = model::check_api_version(reading->api_version); !ok) {
            return failure(std::move(ok.error()));
        }
    }
    if (entry->takes_service) {
        if (auto ok = services.take_service(); !ok) return failure(std::move(ok.error()));
    }
    if (entry->version == VersionCheck::in_body) {
        if (auto ok = model::check_api_version(reading->api_version); !ok) {
            return failure(std::move(ok.error()));
        }
    }
    // Placed after reading and the version check, so a malformed request to a disabled command is
    // still reported as malformed. The command itself never reaches services.run.
    if (entry->validation()) {
        return failure(
            AppError::make(model::code::validation_disabled, std::string(entry->refusal)));
    }

    auto answer = services.run(*entry, std::move(reading->data));
    if (!answer) return failure(std::move(answer.error()));
    // Rows that are not marked as measured report 0.0, even if the service supplied a time.
    ApiResponse<AnswerData> response{kApiVersion, std::move(answer->data),
                                     entry->measured ? answer->t_service_ms : 0.0};
    auto text = entry->write(response);
    // An answer that cannot be written is a rejection, although the work has already been done.
    if (!text) return rejection(std::move(text.error()));
    CommandReply reply;
    reply.text = std::move(*text);
    return reply;
}

// Accepts 1 to 128 decimal digits without a leading zero: "10" passes, "0", "007" and "" do not.
// The empty test comes first because front() needs a character.
bool is_valid_call_id(std::string_view call_id) {
    if (call_id.empty() || call_id.size() > 128 || call_id.front() == '0') return false;
    return std::all_of(call_id.begin(), call_id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the "request" member of a module's arguments. Reader errors are reduced to invalid_data,
// so their details do not reach the module; a version error is passed on as it is.
Result<RequestReading> read_module_call_request(const MethodEntry& method, const Json& args) {
    // Such methods ignore their arguments, and no version is checked for them.
    if (method.request == RequestKind::not_read) return RequestReading{};
    // Stands in for a missing "request" or for arguments that are not an object, leaving it to the
    // method's reader to accept or refuse null. Static, so the pointer stays valid.
    static const Json null_request;
    const Json* request = &null_request;
    if (args.is_object()) {
        if (const auto it = args.find("request"); it != args.end()) request = &*it;
    }
    if (nested_too_deep(*request)) return std::unexpected(AppError::invalid_data());
    auto reading = method.read(*request);
    if (!reading) return std::unexpected(AppError::invalid_data());
    if (auto ok = model::check_api_version(reading->api_version); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return std::move(*reading);
}

// Runs one module call. Checks on the frame come first, then permission, then the method table, so
// a name without permission gets the permission error whether or not such a method exists.
Result<Json> dispatch_module_method(std::string_view call_id, std::string_view method,
                                    const Json& args, ModuleApiServices& services) {
    if (!is_valid_call_id(call_id))
        return std::unexpected(frame_error(model::code::module_frame_invalid));
    if (nested_too_deep(args))
        return std::unexpected(frame_error(model::code::module_frame_invalid));
    // Measured on the arguments written back as text; exactly kModuleFrameLimit bytes still pass.
    if (json::to_text(args).size() > kModuleFrameLimit) {
        return std::unexpected(frame_error(model::code::module_frame_invalid));
    }
    if (auto ok = services.check_permission(method); !ok) return std::unexpected(ok.error());
    const auto* entry = find_method(method);
    // Methods flagged in_module_call, such as choose_export_folder, get the same refusal as
    // unknown names.
    if (entry == nullptr || entry->in_module_call) {
        return std::unexpected(AppError::make(model::code::module_permission_denied,
                                              "Эта операция недоступна модулю"));
    }
    auto reading = read_module_call_request(*entry, args);
    if (!reading) return std::unexpected(std::move(reading.error()));

    auto answer = services.run(*entry, std::move(reading->data));
    if (!answer) return std::unexpected(std::move(answer.error()));
    // The session can close while the method runs. The answer is then dropped, but the effects of
    // the run remain.
    if (services.session_closed()) {
        return std::unexpected(
            AppError::make(model::code::module_session_closed, "UI-сессия закрыта"));
    }
    ApiResponse<AnswerData> response{kApiVersion, std::move(answer->data),
                                     entry->measured ? answer->t_service_ms : 0.0};
    auto value = entry->write(response);
    if (!value) return std::unexpected(AppError::invalid_data());
    // open_entry is the one method exempt from the limit on answers.
    if (!entry->size_exempt && json::to_text(*value).size() > kModuleFrameLimit) {
        return std::unexpected(frame_error(model::code::module_frame_too_large));
    }
    return std::move(*value);
}

}  // namespace wordmere::records
