#pragma once

// Stand-ins for the bodies behind the two roads: they record what ran and answer what a test
// asks for. An answer is made by a function rather than kept as a value, so a test unit does not
// instantiate a copy and an assignment of every record the answer variant holds.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/records/dispatch.hpp"

namespace wordmere::records::testing {

inline CommandReply call(std::string_view name, std::string_view request,
                         CommandServices& services) {
    const Json value = Json::parse(request);
    return dispatch_command(name, &value, services);
}
inline CommandReply call(std::string_view name, std::nullptr_t, CommandServices& services) {
    return dispatch_command(name, nullptr, services);
}

// The command bodies: canned data of the row's kind, or `body` where a test needs more.
class StubCommands : public CommandServices {
  public:
    bool slot_filled = true;
    int services_taken = 0;
    std::vector<std::string> ran;
    std::function<AnswerData()> answer;  // none: the empty answer
    double time = 0.0;
    std::function<Result<BodyAnswer>(const CommandEntry&, RequestData)> body;

    Result<void> take_service() override {
        ++services_taken;
        if (!slot_filled) {
            return model::fail(model::code::core_profile_closed,
                               "Служба профиля закрыта для обновления Core");
        }
        return {};
    }
    Result<BodyAnswer> run(const CommandEntry& b, RequestData data) override {
        ran.emplace_back(b.name);
        if (body) return body(b, std::move(data));
        return BodyAnswer{answer ? answer() : AnswerData{}, time};
    }
};

// The module host's side: a set of denied methods, a session that may close, and the text data
// of the last call that carried one.
class StubMethods : public ModuleApiServices {
  public:
    std::set<std::string> denied;
    bool closed = false;
    std::vector<std::string> ran;
    std::optional<std::string> last_text;
    std::function<AnswerData()> answer;  // none: the empty answer

    Result<void> check_permission(std::string_view method) override {
        if (denied.contains(std::string(method))) {
            return model::fail(model::code::module_permission_denied,
                               "Эта операция недоступна модулю");
        }
        return {};
    }
    Result<BodyAnswer> run(const MethodEntry& b, RequestData data) override {
        ran.emplace_back(b.name);
        if (const auto* text = std::get_if<std::string>(&data)) last_text = *text;
        return BodyAnswer{answer ? answer() : AnswerData{}, 0.0};
    }
    bool session_closed() override { return closed; }
};

}  // namespace wordmere::records::testing
