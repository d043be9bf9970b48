/*
 * Gives shell tests a reply sink that keeps the answer to a call and a ShellHost that keeps what
 * it was asked to do instead of doing it. Answers and requests may come from another thread, so
 * both record under a mutex, and RecordingSink lets a test wait for its answer. FakeShell offers
 * its recordings as public members: while another thread may still write, a test takes lock before
 * reading them. Failures are set up beforehand through data_dir and window_error.
 */
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/shell/call.hpp"
#include "wordmere/shell/config.hpp"
#include "wordmere/shell/shell_host.hpp"

namespace wordmere::shell::testing {

// What a call was answered with.
struct Outcome {
    // Tells which of the three ReplySink calls brought the text.
    enum class Kind { value, error, refusal } kind;
    std::string text;
};

// Records the one answer of a call and lets a test wait for it.
class RecordingSink final : public ReplySink {
  public:
    void value(std::string json) override { set({Outcome::Kind::value, std::move(json)}); }
    void error(std::string json) override { set({Outcome::Kind::error, std::move(json)}); }
    void refusal(std::string text) override { set({Outcome::Kind::refusal, std::move(text)}); }

    // A copy of the answer so far, empty while there is none; it does not wait.
    std::optional<Outcome> now() const {
        std::lock_guard guard(lock_);
        return outcome_;
    }
    // Returns as soon as there is an answer. When the time runs out it returns empty and does not
    // fail the test, so the caller has to check.
    std::optional<Outcome> wait(int ms = 5000) const {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::milliseconds(ms),
                          [&] { return outcome_.has_value(); });
        return outcome_;
    }
    // Counts repeated answers too, so a test can prove that a call was answered exactly once.
    int answers() const {
        std::lock_guard guard(lock_);
        return answers_;
    }

  private:
    // The first answer stays: a value followed by an error leaves the value in outcome_ and
    // answers_ at 2.
    void set(Outcome o) {
        std::lock_guard guard(lock_);
        ++answers_;
        if (!outcome_) outcome_ = std::move(o);
        changed_.notify_all();
    }
    // Mutable because the const readers have to lock and wait.
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::optional<Outcome> outcome_;
    int answers_ = 0;
};

// A shell that records what it is asked to do.
class FakeShell final : public ShellHost {
  public:
    FakeShell() : config_(make_config()) {}

    const AppConfig& config() const override { return config_; }
    // No lock guards the config, so change it before other threads use the shell.
    AppConfig& mutable_config() { return config_; }
    StateRegistry& states() override { return states_; }
    model::Result<std::filesystem::path> app_data_dir() const override {
        // Reset data_dir to play a system without a user data folder.
        if (!data_dir)
            return model::fail(model::code::app_data_unavailable,
                               "Не найдена папка данных пользователя");
        return *data_dir;
    }
    model::Result<std::filesystem::path> resource_dir() const override {
        return std::filesystem::path("/opt/wm");
    }
    model::Result<void> create_window(const WindowConfig& w) override {
        std::lock_guard guard(lock);
        windows.push_back(w.label);
        // The label is recorded first, so a window that fails still shows up in windows.
        if (window_error) return std::unexpected(*window_error);
        return {};
    }
    void emit(std::string event, std::string payload) override {
        std::lock_guard guard(lock);
        events.emplace_back(std::move(event), std::move(payload));
    }
    void request_exit(int code) override {
        std::lock_guard guard(lock);
        exits.push_back(code);
    }
    // Keeps the Reply without answering it, so the test can look at the call while the restart is
    // pending.
    void request_restart(Reply held) override {
        std::lock_guard guard(lock);
        ++restarts;
        held_replies.push_back(std::move(held));
    }
    // For a test that waits on another thread's restart request.
    int restart_count() {
        std::lock_guard guard(lock);
        return restarts;
    }
    void message_box(std::string caption, std::string text) override {
        std::lock_guard guard(lock);
        boxes.emplace_back(std::move(caption), std::move(text));
    }
    model::Result<void> open_uri(std::string uri) override {
        std::lock_guard guard(lock);
        opened.push_back(std::move(uri));
        return {};
    }

    std::mutex lock;
    std::optional<std::filesystem::path> data_dir = std::filesystem::path("/data/wm");
    std::optional<model::AppError> window_error;
    std::vector<std::string> windows;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<int> exits;
    int restarts = 0;
    std::vector<Reply> held_replies;
    std::vector<std::pair<std::string, std::string>> boxes;
    std::vector<std::string> opened;

  private:
    static AppConfig make_config() {
        // Static, so a config that refers to the empty table stays valid after this function
        // returns.
        static const PageFiles none{};
        auto config = generated_context(none);
        return std::move(*config);
    }
    AppConfig config_;
    StateRegistry states_;
};

}  // namespace wordmere::shell::testing
