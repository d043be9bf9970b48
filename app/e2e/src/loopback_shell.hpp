#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wordmere/shell/bridge.hpp"
#include "wordmere/shell/drag_drop.hpp"
#include "wordmere/shell/shell_host.hpp"

namespace wordmere::e2e {

// The shell of the end-to-end host: the page is served over loopback HTTP, calls arrive as
// requests, events wait in a queue that the test driver polls. Test only; never in the product.
class LoopbackShell final : public shell::ShellHost {
  public:
    struct Event {
        std::uint64_t seq;
        std::string event;
        std::string payload;
    };

    LoopbackShell(shell::AppConfig config, shell::Dispatcher& dispatcher);

    const shell::AppConfig& config() const override { return config_; }
    shell::StateRegistry& states() override { return states_; }
    model::Result<std::filesystem::path> app_data_dir() const override;
    model::Result<std::filesystem::path> resource_dir() const override;
    model::Result<void> create_window(const shell::WindowConfig& window) override;
    void emit(std::string event, std::string payload_json) override;
    void request_exit(int code) override;
    void request_restart(shell::Reply held) override;
    void message_box(std::string caption, std::string text) override;
    model::Result<void> open_uri(std::string uri) override;

    // One page call; `page_origin` is the origin of the page that made it.
    void call(std::string command, nlohmann::json args, const std::string& page_origin,
              shell::Reply reply);
    // Events after `after`, waiting up to `wait_ms` for one to come; empty once stopping.
    std::vector<Event> events_after(std::uint64_t after, int wait_ms);

    void set_origin(std::string origin) { origin_ = std::move(origin); }
    // The record of the last drop, as the window's toolkit keeps it: a driver records the paths
    // it is about to drop on the page, so that the core takes exactly those as dropped.
    const std::shared_ptr<shell::LastDrop>& drops() const { return drops_; }
    // Blocks until start-up has opened the window or asked to stop: after that the start-up
    // thread touches this shell no more, so the host may announce itself (and be stopped).
    void wait_for_start();
    // Blocks until an exit or restart was asked for; the exit code.
    int wait_for_exit();
    bool stopping() const;

  private:
    shell::AppConfig config_;
    shell::Dispatcher& dispatcher_;
    shell::StateRegistry states_;
    shell::EventSubscriptions subscriptions_;
    std::string origin_;
    std::shared_ptr<shell::LastDrop> drops_ = std::make_shared<shell::LastDrop>();

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Event> events_;
    std::uint64_t next_seq_ = 1;
    bool window_open_ = false;
    bool stop_ = false;
    int exit_code_ = 0;
    std::vector<shell::Reply> held_;
};

}  // namespace wordmere::e2e
