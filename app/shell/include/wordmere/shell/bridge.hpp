#pragma once

// The road of one page call from the transport to the dispatcher (permissions, the shell's own
// commands), the answer envelopes and the page's event subscriptions.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wordmere/shell/call.hpp"
#include "wordmere/shell/dispatcher.hpp"
#include "wordmere/shell/permissions.hpp"

namespace wordmere::shell {

// Who is calling: the window and web view labels, and whether the page is the application's own.
struct Caller {
    std::string window_label = "main";
    std::string webview_label = "main";
    CallOrigin origin = CallOrigin::local;
};

// One message of the page's channel, read from the one JSON text the document-start script posts
// for it: the load's first message asks for the capability, every other one is a call. A text the
// page could not have sent is malformed, and is refused like a call without the capability.
struct PageMessage {
    enum class Kind { malformed, hello, call };
    Kind kind = Kind::malformed;
    std::string command;               // a call's name; empty when it sent none
    std::optional<std::string> token;  // a call's capability, when it sent a text
    nlohmann::json args = nlohmann::json::object();
};
PageMessage read_page_message(std::string_view text);

// The shell's own commands, answered by the transport that received the call; false when the
// name is none of them.
using ShellCommandHandler =
    std::function<bool(std::string_view command, const nlohmann::json& args, Reply& reply)>;

// One page call after the transport has checked that it came through the shell's own page
// interface: the permission list first, then the shell's commands or the dispatcher.
void route_page_call(const PermissionList& permissions, Dispatcher& dispatcher,
                     const ShellCommandHandler& shell_commands, const Caller& caller, Call&& call);

// The page's event subscriptions of one load; emit only reaches events someone listens to.
class EventSubscriptions {
  public:
    std::uint64_t listen(std::string event);
    bool unlisten(std::string_view event, std::uint64_t id);
    bool wants(std::string_view event) const;
    void clear();

  private:
    mutable std::mutex lock_;
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> by_event_;
};

// Answers the listen and unlisten commands from `subscriptions`; false for other names.
bool handle_event_command(EventSubscriptions& subscriptions, std::string_view command,
                          const nlohmann::json& args, Reply& reply);

// The one JSON text a page call is answered with, whatever the transport: {"ok":true,"value":…}
// or {"ok":false,"error":…} where the error is an AppError object or a plain text. It is always
// UTF-8: bytes that are not (a stored string that held them) become U+FFFD as the lossy reading
// makes them, so that one bad string cannot make the page refuse the whole answer; `repaired`,
// when given, says whether that happened, for the log.
std::string value_envelope(std::string_view value_json, bool* repaired = nullptr);
std::string error_envelope(std::string_view error_json, bool* repaired = nullptr);
std::string refusal_envelope(std::string_view text);

// Whether an answer is that of a poll that found nothing: `module_events` or
// `module_probe_requests` answering an empty list. An idle page sends these ten times a second,
// so the debug log leaves them out and keeps every call that did something.
bool is_empty_poll_answer(std::string_view command, std::string_view value_json);

// Event names the shell sends to the page.
inline constexpr std::string_view kFocusEvent = "window:focus";
inline constexpr std::string_view kDragDropEvent = "window:drag-drop";
inline constexpr std::string_view kJobEvent = "job_event";

}  // namespace wordmere::shell
