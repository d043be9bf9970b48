#pragma once

// The two roads through the tables: `dispatch_command` for a command of the page (the shell's
// dispatcher takes it) and `dispatch_module_method` for a method of the module API (the module
// host's dispatcher takes it), with the command bodies behind small service interfaces.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/records/call_data.hpp"
#include "wordmere/records/command_table.hpp"
#include "wordmere/records/method_table.hpp"

namespace wordmere::records {

// ---- The command road ------------------------------------------------------------------------

// What a body gives back: the data and, where the row says it measures, its service time.
struct BodyAnswer {
    AnswerData data;
    double t_service_ms = 0.0;
};

// The command bodies behind the shell's dispatcher.
class CommandServices {
  public:
    virtual ~CommandServices() = default;
    // `ServiceSlot::get`: "core_profile_closed" once the profile is closed for a core update.
    virtual Result<void> take_service() = 0;
    // The body, with the data read and the version checked.
    virtual Result<BodyAnswer> run(const CommandEntry& entry, RequestData data) = 0;
};

struct CommandReply {
    enum class Kind : std::uint8_t {
        answer,     // `text` is the answer envelope
        failure,    // `text` is the `AppError` as JSON (members in name order)
        rejection,  // `text` is the shell's own refusal; nothing of the command ran
    };
    Kind kind = Kind::answer;
    std::string text;
    std::optional<AppError> error;
};

// One call of the page: the command's name and its argument `request` (null pointer when the
// call has none).
CommandReply dispatch_command(std::string_view name, const Json* request,
                              CommandServices& services);

// ---- The module API road ---------------------------------------------------------------------

// The frame limit of a module call's arguments and answers, as compact JSON text.
inline constexpr std::size_t kModuleFrameLimit = 1'048'576;

// 1 to 128 ASCII digits, the first not "0".
bool is_valid_call_id(std::string_view call_id);

// The module host's side of one module API call.
class ModuleApiServices {
  public:
    virtual ~ModuleApiServices() = default;
    // `module_permission_check` for the method (which may be unknown).
    virtual Result<void> check_permission(std::string_view method) = 0;
    virtual Result<BodyAnswer> run(const MethodEntry& method, RequestData data) = 0;
    // Whether the session was closed while the method ran.
    virtual bool session_closed() = 0;
};

// The member `request` of a call's arguments (null when absent), read as the method's row says
// and version-checked: any reading failure is "invalid_data", its message dropped.
Result<RequestReading> read_module_call_request(const MethodEntry& method, const Json& args);

// `module_api_dispatch`: the frame checks, the permission check, the method, then the closed
// session and the answer size. Gives the answer envelope as a JSON value. The last two checks
// come after the method ran: a writing method refused there with "module_session_closed" or
// "module_frame_too_large" may already have done its work (writing methods answer small records,
// so in practice only a closed session does this).
Result<Json> dispatch_module_method(std::string_view call_id, std::string_view method,
                                    const Json& args, ModuleApiServices& services);

}  // namespace wordmere::records
