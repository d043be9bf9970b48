#pragma once

// One page call as the transports hand it over: the command, its arguments and the reply that
// must be answered exactly once, whatever happens to the call.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace wordmere::shell {

class ShellHost;

// The transport end of one pending page call (the web view's reply, an HTTP answer, a test
// recorder). Called at most once, from any thread.
class ReplySink {
  public:
    virtual ~ReplySink() = default;
    virtual void value(std::string json) = 0;  // the call's result, as JSON text
    virtual void error(std::string json) = 0;  // the call's failure, as a JSON value (an AppError)
    virtual void refusal(std::string text) = 0;  // the call's failure, as a plain text
};

// The one-shot responder of a call. An answer consumes it; a reply dropped unanswered refuses,
// so no page call waits forever.
class Reply {
  public:
    Reply() = default;
    explicit Reply(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
    Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)) {}
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(std::string json);
    void reject(std::string error_json);
    void refuse(std::string text);
    bool pending() const { return sink_ != nullptr; }

  private:
    std::shared_ptr<ReplySink> sink_;
};

// One call of the page as the shell hands it on.
struct Call {
    std::string command;
    nlohmann::json args = nlohmann::json::object();  // the arguments by name
    ShellHost* app = nullptr;                        // the calling window's application
    Reply reply;
};

}  // namespace wordmere::shell
