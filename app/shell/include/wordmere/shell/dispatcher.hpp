#pragma once

// The shell's side of the command road: the threads commands run on, what a body is given, and
// the dispatcher that reads the records' command table and answers every call.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wordmere/base/executor.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/records/command_table.hpp"
#include "wordmere/records/dispatch.hpp"
#include "wordmere/shell/call.hpp"
#include "wordmere/shell/states.hpp"

namespace wordmere::shell {

// The asynchronous runtime of the commands: worker threads that run the wrappers, and a pool for
// the bodies that block. A pool the system gave no thread answers each of its calls as a failed
// background task.
class CommandRuntime {
  public:
    explicit CommandRuntime(std::size_t workers = 2, std::size_t blocking = 4);
    ~CommandRuntime();
    CommandRuntime(const CommandRuntime&) = delete;
    CommandRuntime& operator=(const CommandRuntime&) = delete;

    base::Executor& workers() { return workers_; }
    base::Executor& blocking() { return blocking_; }
    // Drops queued work (its calls are answered as failed background tasks) and waits for
    // running work.
    void shutdown();

  private:
    base::Executor workers_;
    base::Executor blocking_;
};

// What one command's body is given besides its request data, once the wrapper has bound the
// arguments.
struct Invocation {
    const records::CommandEntry* entry = nullptr;
    ShellHost* app = nullptr;
    // The library service's slot (commands of the library area and `move_working_folder`), and
    // the service taken from it for the commands that take it before their body runs.
    std::shared_ptr<DesktopSlot> desktop_slot;
    std::shared_ptr<DesktopService> desktop;
    std::shared_ptr<WorkingFolderLocation> working_folder;
    std::shared_ptr<ModuleUiState> module_ui;
    std::shared_ptr<ModuleControlState> module_control;
    std::shared_ptr<CoreUpdateState> core_update;
};

// A body gets the request data its command's record reader produced, already version-checked.
using Body =
    std::function<model::Result<records::BodyAnswer>(const Invocation&, records::RequestData)>;

// Whether one call of a blocking body needs none of its blocking work, judged from the bound
// arguments and the request member of the call (null when absent) before the call leaves the
// wrapper's task. It must not block itself.
using LightCall = std::function<bool(const Invocation&, const nlohmann::json* request)>;

// The body of a call answered on the thread that delivers the page's calls, where nothing may
// wait: its answer, or nothing when answering would mean waiting (the call then takes its
// wrapper's usual road, its data read again there).
using AtOnceBody = std::function<std::optional<model::Result<records::BodyAnswer>>(
    const Invocation&, const records::RequestData&)>;

struct CommandBody {
    Body run;              // empty: no body in this build
    bool blocking = true;  // run on the pool for blocking work
    // Optional, for a blocking body: a call it answers true for runs in the wrapper's own task,
    // so that a poll which finds nothing to do costs no second thread.
    LightCall light = {};
    // Optional: tried first, before the call leaves the delivering thread, so that a poll the
    // page sends ten times a second costs no thread at all.
    AtOnceBody at_once = {};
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
    using Bodies = std::array<CommandBody, records::kCommandCount>;
    static void run_wrapper(CommandRuntime& runtime, const std::shared_ptr<const Bodies>& bodies,
                            std::size_t index, Call call);
    // True when the body's `at_once` answered the call; false leaves `call` untouched.
    static bool answer_at_once(const Bodies& bodies, std::size_t index, Call& call);

    CommandRuntime& runtime_;
    std::shared_ptr<Bodies> bodies_;
};

// The refusal of the binding step when a shared state is not registered, as a plain text.
std::string state_missing_refusal(std::string_view command, std::string_view argument);

}  // namespace wordmere::shell
