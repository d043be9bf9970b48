#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "wordmere/model/error.hpp"
#include "wordmere/shell/answer.hpp"
#include "wordmere/shell/call.hpp"
#include "wordmere/shell/command_table.hpp"
#include "wordmere/shell/states.hpp"

namespace wordmere::shell {

// The asynchronous runtime of the commands: worker threads that run the wrappers, and a pool for
// the bodies that block.
class CommandRuntime {
  public:
    explicit CommandRuntime(std::size_t workers = 2, std::size_t blocking = 4);
    ~CommandRuntime();
    CommandRuntime(const CommandRuntime&) = delete;
    CommandRuntime& operator=(const CommandRuntime&) = delete;

    boost::asio::thread_pool& workers() { return workers_; }
    boost::asio::thread_pool& blocking() { return blocking_; }
    // Drops queued work (its calls are refused as they go) and waits for running work.
    void shutdown();

  private:
    boost::asio::thread_pool workers_;
    boost::asio::thread_pool blocking_;
};

// What one command's body is given once its wrapper has bound the arguments.
struct Invocation {
    const CommandSpec* spec = nullptr;
    ShellHost* app = nullptr;
    std::uint32_t api_version = 0;
    // The envelope's `data`, or the request record itself for the commands that take their own.
    nlohmann::json data;
    std::shared_ptr<DesktopService> desktop;  // taken from its slot before the body runs
    std::shared_ptr<WorkingFolderLocation> working_folder;
    std::shared_ptr<ModuleUiState> module_ui;
    std::shared_ptr<ModuleControlState> module_control;
    std::shared_ptr<CoreUpdateState> core_update;
};

using Body = std::function<model::Result<Answer>(const Invocation&)>;

struct CommandBody {
    Body run;              // empty: no body in this build
    bool blocking = true;  // run on the pool for blocking work
};

// Routes each application command to its wrapper. Holds the bodies; keeps no state between calls.
class Dispatcher {
  public:
    explicit Dispatcher(CommandRuntime& runtime);

    // Installs a command's body; done before the first call arrives.
    void set_body(std::string_view command, CommandBody body);

    // True: the call was taken and its wrapper answers it (`working_folder` before this returns,
    // the others from a task of their own). False: the name is not a command; the call is left
    // untouched for the shell to refuse.
    bool invoke_dispatch(Call&& call);

  private:
    using Bodies = std::array<CommandBody, kCommandCount>;
    static void run_wrapper(CommandRuntime& runtime, const std::shared_ptr<const Bodies>& bodies,
                            std::size_t index, Call call);

    CommandRuntime& runtime_;
    std::shared_ptr<Bodies> bodies_;
};

// The refusals of the binding step, as plain texts.
std::string state_missing_refusal(std::string_view command, std::string_view argument);
std::string missing_argument_refusal(std::string_view command, std::string_view argument);
std::string invalid_argument_refusal(std::string_view command, std::string_view argument,
                                     std::string_view reader_message);

// Reads the `request` argument by the command's data kind: the envelope's version and data, or
// the reader's message.
std::expected<std::pair<std::uint32_t, nlohmann::json>, std::string> read_request(
    const CommandSpec& spec, const nlohmann::json& request);

}  // namespace wordmere::shell
