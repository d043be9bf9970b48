#pragma once

// The binding of every command of the page and every method of the module API to its request
// data, its answer data, where it checks the interface version and whether it measures its
// service time. The shell's dispatcher and the module host's dispatcher both read these two
// tables; `dispatch_command` and `dispatch_module_method` are the two roads through them, with the
// command bodies behind small service interfaces.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/contracts/semver.hpp"
#include "wordmere/records/article.hpp"
#include "wordmere/records/common.hpp"
#include "wordmere/records/envelope.hpp"
#include "wordmere/records/export.hpp"
#include "wordmere/records/import_source.hpp"
#include "wordmere/records/library.hpp"
#include "wordmere/records/module_ops.hpp"
#include "wordmere/records/panel.hpp"
#include "wordmere/records/search.hpp"
#include "wordmere/records/working_folder.hpp"

namespace wordmere::records {

// The request data of one call, once read. `std::monostate` stands for "none" and for requests
// that are not read at all.
using RequestData = std::variant<
    std::monostate, std::string, std::optional<std::string>, std::uint64_t, contracts::Version,
    ModuleId, PageRequest, GroupRequest, EditDictionary, DiagnosticRequest, FavoriteDictionary,
    Page, DictionaryDetails, SearchRequest, ImportRequest, EntryRef, LinkRequest, ExternalRequest,
    SelectionOptions, Options, Request, NativePathV1, OpenUi, UiCall, Release, Cancel, Ready,
    module_commands::ViewState, ModulePageRequest, CatalogUrls, PlanSource, StartOperation,
    ValidationReport, ValidationSource, ValidationCorePaths, ExportRequest>;

// The answer data of one call. `Json` serves the untyped answers, the optional untyped answer
// (null when absent) and the answer of `module_call`.
using AnswerData =
    std::variant<std::monostate, std::string, bool, std::uint64_t, Json, DictionaryPage, GroupPage,
                 JobPage, JobSnapshot, JobDiagnosticPage, CleanupReport, SearchPage, ArticleView,
                 LinkResolution, WorkingFolderInfo, std::optional<WorkingFolderInfo>,
                 std::optional<contracts::ModuleRef>, std::optional<contracts::Version>,
                 UiSessionInfo, std::vector<UiSessionInfo>, std::vector<JobEvent>, ExportSnapshot,
                 std::optional<ExportSnapshot>, std::optional<SourceDownloadProgress>,
                 ModuleOperationRef, ForeignAnswer>;

enum class RequestKind : std::uint8_t {
    none,  // `data` must be there and be null
    text,
    optional_text,  // a string or null; absent in the object form too
    u64,
    semver,
    module_id,
    record,
    bare_record,  // the argument is the record itself, with its own `api_version`
    not_read,     // the arguments are not looked at
};

enum class AnswerKind : std::uint8_t {
    none,
    text,
    boolean,
    u64,
    optional_value,
    list,
    json_value,
    record,
    call_answer,  // `module_call`: the method's answer value, unchanged
};

enum class VersionCheck : std::uint8_t {
    first,    // before any service is taken
    in_body,  // first thing in the body, after the service is taken
    none,     // nothing is read, so there is no version to check
};

// A request once read: the `api_version` to check and the data.
struct RequestReading {
    std::uint32_t api_version = kApiVersion;
    RequestData data;
};

using RequestReader = std::expected<RequestReading, std::string> (*)(const Json& request);
// A failure of a writer is the writer's message.
using TextWriter = std::expected<std::string, std::string> (*)(const ApiResponse<AnswerData>&);
using ValueWriter = std::expected<Json, std::string> (*)(const ApiResponse<AnswerData>&);

struct CommandBinding {
    std::string_view name;
    RequestKind request;
    std::string_view request_type;
    AnswerKind answer;
    std::string_view answer_type;
    VersionCheck version;
    bool takes_service;  // takes the `DesktopService` from its `ServiceSlot`
    bool measured;
    // Not empty: after a good version the command fails with "validation_disabled" and this.
    std::string_view refusal;
    RequestReader read;
    TextWriter write;
};

struct MethodBinding {
    std::string_view name;
    RequestKind request;
    std::string_view request_type;
    AnswerKind answer;
    std::string_view answer_type;
    VersionCheck version;
    bool measured;
    bool size_exempt;     // the only answer not held to the 1 MiB limit
    bool in_module_call;  // carried out by `module_call` itself, never by the dispatcher
    RequestReader read;
    ValueWriter write;
};

std::span<const CommandBinding> command_bindings();
std::span<const MethodBinding> module_api_bindings();
const CommandBinding* find_command(std::string_view name);
const MethodBinding* find_method(std::string_view name);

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
    virtual Result<BodyAnswer> run(const CommandBinding& binding, RequestData data) = 0;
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
    virtual Result<BodyAnswer> run(const MethodBinding& binding, RequestData data) = 0;
    // Whether the session was closed while the method ran.
    virtual bool session_closed() = 0;
};

// The member `request` of a call's arguments (null when absent), read as the method's row says
// and version-checked: any reading failure is "invalid_data", its message dropped.
Result<RequestReading> read_module_call_request(const MethodBinding& binding, const Json& args);

// `module_api_dispatch`: the frame checks, the permission check, the method, then the closed
// session and the answer size. Gives the answer envelope as a JSON value. The last two checks
// come after the method ran: a writing method refused there with "module_session_closed" or
// "module_frame_too_large" may already have done its work (writing methods answer small records,
// so in practice only a closed session does this).
Result<Json> dispatch_module_method(std::string_view call_id, std::string_view method,
                                    const Json& args, ModuleApiServices& services);

}  // namespace wordmere::records
