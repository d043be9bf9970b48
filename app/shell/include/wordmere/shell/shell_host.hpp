#pragma once

// What the application needs of a desktop shell, as one interface: the window shell, the
// loopback test shell and the tests' fake each implement it.

#include <filesystem>
#include <string>

#include "wordmere/model/error.hpp"
#include "wordmere/shell/call.hpp"
#include "wordmere/shell/config.hpp"
#include "wordmere/shell/states.hpp"

namespace wordmere::shell {

// Everything the application asks of the desktop shell. The window shell, the loopback test
// shell and the unit tests' fake each implement it. Every operation may be called from any
// thread; the window shell carries each one over to its main thread.
class ShellHost {
  public:
    virtual ~ShellHost() = default;

    virtual const AppConfig& config() const = 0;
    virtual StateRegistry& states() = 0;

    // The application data folder (the user's data folder joined with the identifier) and the
    // folder of the application's own resources.
    virtual model::Result<std::filesystem::path> app_data_dir() const = 0;
    virtual model::Result<std::filesystem::path> resource_dir() const = 0;

    // Opens a window from its declaration and shows the page in it.
    virtual model::Result<void> create_window(const WindowConfig& window) = 0;
    // Sends an event to every web view; `payload_json` is one JSON value.
    virtual void emit(std::string event, std::string payload_json) = 0;
    // Ends the event loop with `code`.
    virtual void request_exit(int code) = 0;
    // Ends the event loop and starts the program again with the same arguments; `held` is the
    // call that asked for it, kept unanswered until the process is replaced.
    virtual void request_restart(Reply held) = 0;
    // A modal error box with one OK button, without an owner window; returns once it is closed.
    virtual void message_box(std::string caption, std::string text) = 0;
    // Hands an address to the user's browser.
    virtual model::Result<void> open_uri(std::string uri) = 0;
};

}  // namespace wordmere::shell
