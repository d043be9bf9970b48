/*
 * Reads the JSON text a page sends, routes its calls and wraps answers in JSON envelopes. A call
 * first passes the permission check in route_page_call; then a name with a colon goes to the shell
 * handler and any other name to the dispatcher. handle_event_command serves the listen and
 * unlisten commands on an EventSubscriptions, whose mutex guards the listener ids kept per event
 * name.
 */
#include "wordmere/shell/bridge.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/json/writer.hpp"
#include "wordmere/records/envelope.hpp"

namespace wordmere::shell {

namespace {

// Accepts 1 to 128 bytes of ASCII letters, digits and - _ : / so "job:done/1" passes, while a
// space, a dot or a non-ASCII byte fails.
bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// The JSON writer copies a string's bytes as they are; a text that is not UTF-8 can only come
// from such a string, and replacing its bytes keeps the JSON well formed.
std::string as_utf8(std::string_view json_text, bool* repaired) {
    const bool valid = base::is_valid_utf8(json_text);
    if (repaired != nullptr) *repaired = !valid;
    return valid ? std::string(json_text) : base::to_lossy_utf8(json_text);
}

}  // namespace

PageMessage read_page_message(std::string_view text) {
    PageMessage out;
    // With exceptions off, malformed text yields a discarded value; that is no object, so it
    // leaves by the same exit as a bare array or number.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return out;
    // The key alone decides, whatever its value: a message with both hello and cmd counts as a
    // hello and its other members are ignored.
    if (message.contains("hello")) {
        out.kind = PageMessage::Kind::hello;
        return out;
    }
    out.kind = PageMessage::Kind::call;
    // A missing or non-string member leaves its field at the default, and the message still counts
    // as a call.
    if (auto it = message.find("cmd"); it != message.end() && it->is_string())
        out.command = std::move(it->get_ref<std::string&>());
    if (auto it = message.find("token"); it != message.end() && it->is_string())
        out.token = std::move(it->get_ref<std::string&>());
    if (auto it = message.find("args"); it != message.end()) out.args = std::move(*it);
    return out;
}

bool is_empty_poll_answer(std::string_view command, std::string_view value_json) {
    if (command != "module_events" && command != "module_probe_requests") return false;
    // The answer is our own compact writer's `ApiResponse`, its members in their fixed order:
    // the prefix tells, without reading the answer again for every idle poll.
    constexpr std::string_view kEmpty = R"({"api_version":1,"data":[])";
    // A text that ends right after the prefix is not a whole object; the size test also keeps the
    // index below in range.
    if (!value_json.starts_with(kEmpty) || value_json.size() == kEmpty.size()) return false;
    const char next = value_json[kEmpty.size()];
    return next == ',' || next == '}';
}

std::string value_envelope(std::string_view value_json, bool* repaired) {
    return "{\"ok\":true,\"value\":" + as_utf8(value_json, repaired) + "}";
}

std::string error_envelope(std::string_view error_json, bool* repaired) {
    return "{\"ok\":false,\"error\":" + as_utf8(error_json, repaired) + "}";
}

// Takes plain text, where the two envelopes above splice in ready JSON, so the text is repaired
// first and then quoted by the writer.
std::string refusal_envelope(std::string_view text) {
    std::string out = "{\"ok\":false,\"error\":";
    json::write_string(out, base::to_lossy_utf8(text));
    return out + "}";
}

void route_page_call(const PermissionList& permissions, Dispatcher& dispatcher,
                     const ShellCommandHandler& shell_commands, const Caller& caller, Call&& call) {
    // Checked before any lookup, so a caller without permission gets the same refusal whether or
    // not the command exists.
    if (!permissions.permits(call.command, caller.window_label, caller.webview_label,
                             caller.origin)) {
        call.reply.refuse(permission_refusal(call.command));
        return;
    }
    if (call.command.find(':') != std::string::npos) {
        if (!shell_commands || !shell_commands(call.command, call.args, call.reply)) {
            call.reply.refuse(no_such_command_refusal(call.command));
        }
        return;
    }
    // Kept because the call is passed on as an rvalue. The dispatcher returns false before it
    // moves anything out, so the reply can still be refused here.
    const std::string name = call.command;
    if (!dispatcher.invoke_dispatch(std::move(call))) {
        call.reply.refuse(no_such_command_refusal(name));
    }
}

std::uint64_t EventSubscriptions::listen(std::string event) {
    std::lock_guard guard(lock_);
    // One counter serves all events and clear does not reset it, so an id from before a clear
    // cannot remove a later listener.
    const auto id = next_id_++;
    by_event_[std::move(event)].insert(id);
    return id;
}

bool EventSubscriptions::unlisten(std::string_view event, std::uint64_t id) {
    std::lock_guard guard(lock_);
    const auto it = by_event_.find(event);
    if (it == by_event_.end() || it->second.erase(id) == 0) return false;
    // The empty set has to go: wants looks only for the event's key and would otherwise keep
    // answering true.
    if (it->second.empty()) by_event_.erase(it);
    return true;
}

bool EventSubscriptions::wants(std::string_view event) const {
    std::lock_guard guard(lock_);
    return by_event_.find(event) != by_event_.end();
}

void EventSubscriptions::clear() {
    std::lock_guard guard(lock_);
    by_event_.clear();
}

bool handle_event_command(EventSubscriptions& subscriptions, std::string_view command,
                          const nlohmann::json& args, Reply& reply) {
    const bool listen = command == kShellListen;
    // False means the command is neither of the two and the reply is untouched; true means it was
    // answered, even if by a refusal.
    if (!listen && command != kShellUnlisten) return false;
    const auto event = args.is_object() ? args.find("event") : args.end();
    // The order of the tests matters: event is dereferenced only once it is known to exist.
    if (!args.is_object() || event == args.end() || !event->is_string() ||
        !valid_event_name(event->get_ref<const std::string&>())) {
        reply.refuse(records::invalid_args_text(command, "event", "expected an event name"));
        return true;
    }
    const auto& name = event->get_ref<const std::string&>();
    if (listen) {
        reply.resolve(std::to_string(subscriptions.listen(name)));
        return true;
    }
    const auto id = args.find("id");
    // Parsed JSON passes here only as a non-negative integer: 7 does, while -1, 7.0 and "7" are
    // refused.
    if (id == args.end() || !id->is_number_unsigned()) {
        reply.refuse(records::invalid_args_text(command, "id", "expected a listener id"));
        return true;
    }
    // The result is ignored, so an unknown or already removed id also resolves with null.
    subscriptions.unlisten(name, id->get<std::uint64_t>());
    reply.resolve("null");
    return true;
}

}  // namespace wordmere::shell
