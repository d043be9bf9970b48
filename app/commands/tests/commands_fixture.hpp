#pragma once

// What the command tests share: a library opened on a fresh profile, a fake shell with the states
// start-up registers, the real dispatcher with every body installed, and a dialog host that
// answers from a script.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "published_package.hpp"
#include "support/fake_shell.hpp"
#include "wordmere/commands/desktop.hpp"
#include "wordmere/commands/install.hpp"
#include "wordmere/model/codes/commands.hpp"
#include "wordmere/shell/dispatcher.hpp"

namespace wordmere::commands::testing {

using nlohmann::json;
using namespace library;
using namespace library::testing;
using shell::testing::FakeShell;
using shell::testing::Outcome;
using shell::testing::RecordingSink;

// Answers each dialog with the next scripted answer (cancel once the script is used up) and
// remembers what it was shown.
class ScriptedDialogs final : public sources::DialogHost {
  public:
    struct Shown {
        std::string title;
        sources::DialogKind kind;
        std::vector<sources::DialogFilter> filters;
        std::optional<fs::path> start;
    };

    void show(const sources::NativeDialog& dialog, sources::DialogKind kind,
              sources::DialogCallback done) override {
        sources::DialogAnswer next;
        {
            std::lock_guard guard(lock);
            shown.push_back(
                {dialog.title_text(), kind, dialog.filters(), dialog.starting_folder()});
            if (!answers.empty()) {
                next = std::move(answers.front());
                answers.pop_front();
            }
        }
        done(std::move(next));
    }

    std::mutex lock;
    std::deque<sources::DialogAnswer> answers;
    std::vector<Shown> shown;
};

// The request envelope of a command.
inline json envelope(json data, int version = 1) {
    return json{{"api_version", version}, {"data", std::move(data)}};
}

class CommandsTest : public LibraryTest {
  protected:
    void SetUp() override {
        library_ = std::shared_ptr<library::LibraryService>(&service(), [](auto*) {});
        desktop_ = std::make_shared<LibraryDesktop>(library_);
        slot_ = std::make_shared<shell::DesktopSlot>(desktop_);
        location_ = std::make_shared<shell::WorkingFolderLocation>(shell::WorkingFolderLocation{
            app_data() / "profile.location.json", folder(), app_data(), true});
        shell_.states().manage(slot_);
        shell_.states().manage(location_);
        install_command_bodies(dispatcher_, {dialogs_});
    }
    void TearDown() override { runtime_.shutdown(); }

    fs::path app_data() const { return dir_.path() / "appdata"; }

    // Calls the command with `request` as its argument and waits for the answer.
    Outcome call(std::string_view command, const json& request) {
        auto sink = std::make_shared<RecordingSink>();
        shell::Call c;
        c.command = std::string(command);
        c.args = json{{"request", request}};
        c.app = &shell_;
        c.reply = shell::Reply(sink);
        EXPECT_TRUE(dispatcher_.invoke_dispatch(std::move(c)));
        auto outcome = sink->wait(20000);
        EXPECT_TRUE(outcome) << command;
        return outcome.value_or(Outcome{Outcome::Kind::refusal, "no answer"});
    }
    // The `data` of a successful answer.
    json data_of(std::string_view command, const json& request) {
        const auto o = call(command, request);
        EXPECT_EQ(o.kind, Outcome::Kind::value) << command << ": " << o.text;
        if (o.kind != Outcome::Kind::value) return json();
        return json::parse(o.text).at("data");
    }
    // The code of a failed answer ("" when it did not fail with an error).
    std::string code_of(const Outcome& o) {
        if (o.kind != Outcome::Kind::error) return "";
        return json::parse(o.text).at("code").get<std::string>();
    }
    std::string message_of(const Outcome& o) {
        if (o.kind != Outcome::Kind::error) return o.text;
        return json::parse(o.text).at("message").get<std::string>();
    }

    shell::CommandRuntime runtime_{2, 4};
    shell::Dispatcher dispatcher_{runtime_};
    FakeShell shell_;
    std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<library::LibraryService> library_;
    std::shared_ptr<LibraryDesktop> desktop_;
    std::shared_ptr<shell::DesktopSlot> slot_;
    std::shared_ptr<shell::WorkingFolderLocation> location_;
};

}  // namespace wordmere::commands::testing
