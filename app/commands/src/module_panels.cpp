// The module panel commands over the module host service.

#include "wordmere/commands/module_panels.hpp"

#include "frame.hpp"
#include "wordmere/json/writer.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/module_host/module_call.hpp"

namespace wordmere::commands {

namespace {

using detail::answer;
using detail::nothing;
using detail::take;
using model::Result;
using records::BodyAnswer;
using records::RequestData;

// The panel service out of the state's slot; "module_runtime_unconfigured" while it is empty.
Result<std::shared_ptr<PanelService>> panel_service_of(const shell::Invocation& call) {
    // Shares ownership for the length of the call, so emptying the slot meanwhile does not destroy
    // the service in use.
    std::shared_ptr<shell::ModuleUiService> held;
    if (call.module_ui) held = call.module_ui->service.get();
    auto panels = std::dynamic_pointer_cast<PanelService>(held);
    // A call without the module slot, an empty slot, a service of another type and a service
    // without a host all end in the same error.
    if (!panels || !panels->host()) {
        return model::fail(model::code::module_runtime_unconfigured,
                           "Для модулей не настроено доверие сборки");
    }
    return panels;
}

// The host is never null on success, because panel_service_of has already refused a service
// without one.
Result<std::shared_ptr<module_host::ModuleService>> panels_of(const shell::Invocation& call) {
    auto panels = panel_service_of(call);
    if (!panels) return std::unexpected(std::move(panels.error()));
    return (*panels)->host();
}

// Owns the script and style of one panel until the answer is written.
class PayloadAnswer final : public records::AnswerRecord {
  public:
    explicit PayloadAnswer(module_host::ModuleUiPayload payload) : payload_(std::move(payload)) {}
    // Appends to the text already in the buffer and does not replace it. It goes through
    // to_json_value, so the two forms cannot drift apart.
    void write_json(std::string& out) const override { out += json::to_text(to_json_value()); }
    records::Json to_json_value() const override {
        records::Json v = records::Json::object();
        v["javascript"] = payload_.javascript;
        // A panel without a stylesheet gets an explicit null, so the "css" key is present either
        // way.
        v["css"] = payload_.css ? records::Json(*payload_.css) : records::Json(nullptr);
        return v;
    }

  private:
    module_host::ModuleUiPayload payload_;
};

// The page polls a panel's events ten times a second; while its session is settled the body
// only takes what is queued, in the wrapper's own task.
bool settled_session_call(const shell::Invocation& call, const nlohmann::json* request) {
    // This looks at the raw request before it is decoded, so nothing about its shape may be
    // assumed. {"data": "s1"} asks about session s1, while {"data": 5}, a missing "data" or no
    // request gives false.
    if (request == nullptr || !request->is_object()) return false;
    const auto data = request->find("data");
    if (data == request->end() || !data->is_string()) return false;
    // Without a panel service the call does not count as settled; the ordinary body reports that
    // error.
    auto panels = panels_of(call);
    return panels && (*panels)->session_settled(data->get_ref<const std::string&>());
}

// `module_events` where the page's call arrives: what is queued, unless taking it would wait.
std::optional<Result<BodyAnswer>> events_at_once(const shell::Invocation& call,
                                                 const RequestData& data) {
    // The id is only read here, not taken, so the data stays whole for the ordinary body. A wrong
    // type or a missing service gives no error at this point: the empty result leaves it to that
    // body, which reports both.
    const auto* id = std::get_if<std::string>(&data);
    if (id == nullptr) return std::nullopt;
    auto panels = panels_of(call);
    if (!panels) return std::nullopt;
    auto events = (*panels)->list_session_events_at_once(*id);
    if (!events) return std::nullopt;
    return answer(std::move(*events));
}

// The probes the page is to mount. Only in-memory queues, their locks held for a moment: it is
// answered where the page's call arrives, as the page asks ten times a second.
Result<BodyAnswer> probe_requests(const shell::Invocation& call) {
    auto panels = panels_of(call);
    // A missing module runtime is answered with an empty list and not with an error, since the
    // page would otherwise get a failure at every poll.
    if (!panels) return BodyAnswer{records::AnswerData(std::vector<records::UiSessionInfo>{})};
    return BodyAnswer{records::AnswerData((*panels)->take_probe_requests())};
}

// Adapts a body written against the panel service to the dispatcher's signature. The service is
// looked up at each call, and the local shared pointer keeps it alive until the body returns.
template <typename F>
shell::Body with_panels(F body) {
    return [body](const shell::Invocation& call, RequestData data) -> Result<BodyAnswer> {
        auto panels = panels_of(call);
        if (!panels) return std::unexpected(std::move(panels.error()));
        return body(**panels, std::move(data));
    };
}

Result<BodyAnswer> done(Result<void> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return nothing();
}

// Lets panel searches be admitted, removed and cancelled through the desktop's own searches. Once
// the desktop is gone, admitting fails with core_profile_closed, while removing and cancelling do
// nothing, as there is no search left to act on.
class PageSearches final : public module_host::SearchAdmissions {
  public:
    explicit PageSearches(std::weak_ptr<LibraryDesktop> desktop) : desktop_(std::move(desktop)) {}
    Result<void> admit(const std::string& id, model::CancelToken token) override {
        auto desktop = desktop_.lock();
        if (!desktop) {
            return model::fail(model::code::core_profile_closed,
                               "Служба профиля закрыта для обновления Core");
        }
        return desktop->searches().admit(kCaller, id, std::move(token));
    }
    void remove(const std::string& id) override {
        if (auto desktop = desktop_.lock()) desktop->searches().remove(kCaller, id);
    }
    void cancel(std::string_view id) override {
        if (auto desktop = desktop_.lock()) desktop->searches().cancel(kCaller, id);
    }

  private:
    // The three operations pass the same caller name along with the id, so a removal or
    // cancellation refers to the search that was admitted. Changing it in one place only would
    // break that link.
    static constexpr std::string_view kCaller = "module-panels";
    // Weak, so that an object held by the module side does not keep the desktop open.
    std::weak_ptr<LibraryDesktop> desktop_;
};

// Drops every dialog unanswered, which fails the call that asked for it with "internal_error".
class NoDialogs final : public sources::DialogHost {
  public:
    void show(const sources::NativeDialog&, sources::DialogKind, sources::DialogCallback) override {
    }
};

}  // namespace

// The shared pointer is turned into a weak one on the way in, so the result may outlive the
// desktop and does not prolong its life.
std::shared_ptr<module_host::SearchAdmissions> panel_search_admissions(
    std::shared_ptr<LibraryDesktop> desktop) {
    return std::make_shared<PageSearches>(desktop);
}

void install_module_panel_bodies(shell::Dispatcher& dispatcher,
                                 std::shared_ptr<sources::DialogHost> dialogs) {
    using module_host::ModuleService;
    // Without a dialog host only the calls that show a dialog fail; the panels' other calls run.
    if (!dialogs) dialogs = std::make_shared<NoDialogs>();
    // The last two members are optional: a row that leaves them out gets empty functions. They
    // follow the blocking flag, so a row that sets at_once has to give light as well, if only as
    // {}.
    struct Row {
        std::string_view command;
        shell::Body body;
        bool blocking;
        shell::LightCall light = {};
        shell::AtOnceBody at_once = {};
    };
    const Row rows[] = {
        {"module_open_ui", with_panels([](ModuleService& s, RequestData d) -> Result<BodyAnswer> {
             auto request = take<records::OpenUi>(d);
             if (!request) return std::unexpected(std::move(request.error()));
             return answer(s.open_module_ui(*request));
         }),
         true},
        {"module_ui_payload",
         with_panels([](ModuleService& s, RequestData d) -> Result<BodyAnswer> {
             auto id = take<std::string>(d);
             if (!id) return std::unexpected(std::move(id.error()));
             // A failed load returns its own error; the payload is wrapped only once there is one.
             auto payload = s.load_ui_payload(*id);
             if (!payload) return std::unexpected(std::move(payload.error()));
             return BodyAnswer{records::AnswerData(
                 records::ForeignAnswer(std::make_shared<PayloadAnswer>(std::move(*payload))))};
         }),
         true},
        {"module_ready", with_panels([](ModuleService& s, RequestData d) -> Result<BodyAnswer> {
             auto ready = take<records::Ready>(d);
             if (!ready) return std::unexpected(std::move(ready.error()));
             return done(s.mark_ui_session_ready(*ready));
         }),
         true},
        {"module_save_state",
         with_panels([](ModuleService& s, RequestData d) -> Result<BodyAnswer> {
             auto state = take<records::module_commands::ViewState>(d);
             if (!state) return std::unexpected(std::move(state.error()));
             // The session id and its state arrive in one record, and the state is handed on as it
             // came.
             return done(s.save_session_view_state(state->session, state->state));
         }),
         false},
        {"module_view_state",
         with_panels([](ModuleService& s, RequestData d) -> Result<BodyAnswer> {
             auto id = take<std::string>(d);
             if (!id) return std::unexpected(std::move(id.error()));
             return answer(s.get_session_view_state(*id));
         }),
         false},
        {"module_events", with_panels([](ModuleService& s, RequestData d) -> Result<BodyAnswer> {
             auto id = take<std::string>(d);
             if (!id) return std::unexpected(std::move(id.error()));
             // The ordinary path, marked as blocking. The two functions after the flag cover the
             // case where the queued events can be taken without waiting.
             return answer(s.list_session_events(*id));
         }),
         true, settled_session_call, events_at_once},
        {"module_cancel_call",
         with_panels([](ModuleService& s, RequestData d) -> Result<BodyAnswer> {
             auto cancel = take<records::Cancel>(d);
             if (!cancel) return std::unexpected(std::move(cancel.error()));
             // The answer is empty in either case: the page is not told whether the call was still
             // running.
             s.cancel_session_call(cancel->session, cancel->call_id);
             return nothing();
         }),
         false},
        {"module_release", with_panels([](ModuleService& s, RequestData d) -> Result<BodyAnswer> {
             auto release = take<records::Release>(d);
             if (!release) return std::unexpected(std::move(release.error()));
             return done(s.release_session_lease(release->session, release->lease));
         }),
         true},
        {"module_close", with_panels([](ModuleService& s, RequestData d) -> Result<BodyAnswer> {
             auto id = take<std::string>(d);
             if (!id) return std::unexpected(std::move(id.error()));
             // Closing has no result to pass on, so once the id has been decoded the answer is the
             // empty one.
             s.close_ui_session(*id);
             return nothing();
         }),
         true},
        {"module_probe_requests",
         [](const shell::Invocation& call, RequestData) { return probe_requests(call); },
         false,
         {},
         [](const shell::Invocation& call, const RequestData&) {
             // The optional is always filled, so this path never leaves the call to the body
             // above, which would give the same answer.
             return std::optional(probe_requests(call));
         }},
        // On a fresh profile the first lookup installs the starter modules, the reader among
        // them; a failed installation is the answer.
        {"module_reader",
         [](const shell::Invocation& call, RequestData) -> Result<BodyAnswer> {
             // The wrapper is not used here for two reasons: the starter installer belongs to the
             // panel service and not to its host, and a missing service is answered with an empty
             // module reference, not with an error.
             auto panels = panel_service_of(call);
             if (!panels)
                 return BodyAnswer{records::AnswerData(std::optional<contracts::ModuleRef>{})};
             // Has to run before the lookup below, which could not find a reader that is still to
             // be installed. Without an installer the lookup runs directly.
             if (const auto& starter = (*panels)->starter()) {
                 if (auto installed = starter->install(); !installed) {
                     return std::unexpected(std::move(installed.error()));
                 }
             }
             return answer(module_host::find_panel_module(*(*panels)->host(), "panel.reader"));
         },
         true},
        {"module_converter",
         [](const shell::Invocation& call, RequestData) -> Result<BodyAnswer> {
             // Unlike module_reader, this lookup installs nothing. A missing service again means
             // an empty reference.
             auto panels = panels_of(call);
             if (!panels)
                 return BodyAnswer{records::AnswerData(std::optional<contracts::ModuleRef>{})};
             return answer(module_host::find_panel_module(**panels, "panel.converter"));
         },
         true},
        {"module_call",
         [dialogs](const shell::Invocation& call, RequestData d) -> Result<BodyAnswer> {
             auto panels = panels_of(call);
             if (!panels) return std::unexpected(std::move(panels.error()));
             auto ui_call = take<records::UiCall>(d);
             if (!ui_call) return std::unexpected(std::move(ui_call.error()));
             // The dialog host may be dereferenced because a null one was replaced above, and the
             // lambda's copy of the shared pointer keeps it alive as long as the body is
             // registered.
             auto value = module_host::run_module_call(*panels, std::move(*ui_call), *dialogs);
             if (!value) return std::unexpected(std::move(value.error()));
             return BodyAnswer{records::AnswerData(std::move(*value))};
         },
         true},
    };
    // For rows that left them out, light and at_once are passed on as empty functions.
    for (const auto& row : rows)
        dispatcher.set_body(row.command, {row.body, row.blocking, row.light, row.at_once});
}

}  // namespace wordmere::commands
