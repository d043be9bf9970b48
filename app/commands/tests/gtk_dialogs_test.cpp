// The GTK dialog host's own rules: the case-blind type patterns, and the closing that answers
// the dialogs still open. The dialogs themselves need a user.

#include "wordmere/commands/gtk_dialogs.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace wordmere::commands {
namespace {

TEST(GtkDialogs, ExtensionsMatchInAnyAsciiCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"dsl", "*.[dD][sS][lL]"}, {"DSL", "*.[dD][sS][lL]"}, {"dsl.dz", "*.[dD][sS][lL].[dD][zZ]"},
        {"7z", "*.7[zZ]"},         {"a*b", "*.[aA][*][bB]"},
    };
    for (const auto& [extension, pattern] : cases)
        EXPECT_EQ(case_blind_pattern(extension), pattern) << extension;
}

TEST(GtkDialogs, ClosingAnswersTheOpenDialogAndEveryLaterOneAsCancelled) {
    // The test thread stands in for the main loop, so a dialog shown from another thread waits
    // in the queue of the default main context.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    {
        GtkDialogHost host;
        std::promise<sources::DialogAnswer> first;
        auto answered = first.get_future();
        std::thread showing([&] {
            host.show(sources::NativeDialog().title("Первый"), sources::DialogKind::files,
                      [&](sources::DialogAnswer a) { first.set_value(std::move(a)); });
        });
        showing.join();
        EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        host.close();
        EXPECT_EQ(answered.get(), std::nullopt);

        bool cancelled = false;
        host.show(sources::NativeDialog().title("Второй"), sources::DialogKind::folder,
                  [&](sources::DialogAnswer a) { cancelled = !a.has_value(); });
        EXPECT_TRUE(cancelled);
        // The queued opening finds the host closed and shows nothing.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    g_main_context_release(nullptr);
}

}  // namespace
}  // namespace wordmere::commands
