/*
 * Checks which commands the page's window may call. Manifests define allow and deny permissions, a
 * capability selects some of them for a window, and PermissionList::resolve joins the two into the
 * list that permits consults with a command, window, webview and origin. The tests read the
 * manifest, then the resolved grants, then individual answers. Counts are pinned, so adding or
 * removing a command means updating them here.
 */
#include <gtest/gtest.h>

#include <set>

#include "wordmere/records/command_table.hpp"
#include "wordmere/shell/permissions.hpp"

namespace {

using namespace wordmere::shell;

// Resolved once on first use and shared by the tests, which only read it. The dereference relies
// on the resolve having succeeded.
const PermissionList& list() {
    static const PermissionList l = *command_permission_list();
    return l;
}

TEST(Permissions, TheApplicationManifestHasTwoPerCommand) {
    const auto m = application_manifest();
    EXPECT_TRUE(m.key.empty());
    ASSERT_EQ(m.permissions.size(), 126u);
    std::set<std::string> ids;
    std::set<std::string> commands;
    for (const auto& p : m.permissions) {
        ids.insert(p.identifier);
        // A permission names exactly one command, on either the allow or the deny side. With 63
        // commands that makes the 126 identifiers, and the set sizes below show that none repeats.
        EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << p.identifier;
        for (const auto& c : p.allow)
            commands.insert(c);
    }
    EXPECT_EQ(ids.size(), 126u);
    EXPECT_EQ(commands.size(), 63u);
    EXPECT_TRUE(ids.contains("allow-get-module-operation"));
    EXPECT_TRUE(ids.contains("deny-validation-rollback-modules"));
}

TEST(Permissions, ResolvedGrants) {
    EXPECT_TRUE(list().has_app_manifest());
    EXPECT_TRUE(list().denied().empty());
    // The 60 are the 56 application commands plus the four shell commands, both counted in the
    // next test.
    EXPECT_EQ(list().allowed().size(), 60u);
    for (const auto& [command, entries] : list().allowed()) {
        ASSERT_EQ(entries.size(), 1u) << command;
        EXPECT_EQ(entries[0].context, CallOrigin::local);
        EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
        // An empty webview list does not narrow the grant: the window label alone decides, and
        // calls from webview "main" are still permitted.
        EXPECT_TRUE(entries[0].webviews.empty());
        EXPECT_FALSE(entries[0].scope);
    }
}

TEST(Permissions, TheMainWindowMayCallSixtyCommands) {
    std::size_t granted = 0;
    for (const auto& c : wordmere::records::commands()) {
        const bool permitted = list().permits(c.name, "main", "main", CallOrigin::local);
        // Being a validation command is the one thing that keeps an entry of the command table
        // from the main window.
        EXPECT_EQ(permitted, !c.validation()) << c.name;
        granted += permitted;
    }
    EXPECT_EQ(granted, 56u);
    for (const auto shell_command :
         {kShellListen, kShellUnlisten, kShellStartDragging, kShellToggleMaximize}) {
        EXPECT_TRUE(list().permits(shell_command, "main", "main", CallOrigin::local))
            << shell_command;
    }
}

TEST(Permissions, EverythingElseIsRefused) {
    struct Case {
        std::string_view command, window;
        CallOrigin origin;
    };
    // Three kinds of refusal: commands with no grant, a granted command from another window, and a
    // granted command from a remote origin. "main2" and the empty label show that the window has
    // to match in full, not by prefix.
    const Case cases[] = {
        {"validation_source", "main", CallOrigin::local},
        {"validation_core_plan", "main", CallOrigin::local},
        {"list_import_formats", "main", CallOrigin::local},
        {"no_such_command", "main", CallOrigin::local},
        {kShellEmit, "main", CallOrigin::local},
        {"shell:event|emit_to", "main", CallOrigin::local},
        {kShellMinimize, "main", CallOrigin::local},
        {"shell:window|close", "main", CallOrigin::local},
        {"shell:webview|print", "main", CallOrigin::local},
        {"host_info", "other", CallOrigin::local},
        {"host_info", "main2", CallOrigin::local},
        {"host_info", "", CallOrigin::local},
        {"host_info", "main", CallOrigin::remote},
        {kShellListen, "main", CallOrigin::remote},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(list().permits(c.command, c.window, c.window, c.origin))
            << c.command << " from " << c.window;
    }
    EXPECT_EQ(permission_refusal("validation_source"),
              "command validation_source is not permitted to this window");
}

TEST(Permissions, ADenialWinsAndUnknownPermissionsFailTheBuild) {
    auto manifests = shell_manifests();
    manifests.push_back(application_manifest());
    Capability cap = page_capability();
    cap.permissions.push_back("deny-host-info");
    // The array holds a copy of the capability, so the unknown permission added to cap further
    // down does not reach it. The last check can therefore fail only because of the enabled name.
    const Capability caps[] = {cap};
    const std::string enabled[] = {"main"};
    auto resolved = PermissionList::resolve(manifests, caps, enabled);
    ASSERT_TRUE(resolved);
    EXPECT_FALSE(resolved->permits("host_info", "main", "main", CallOrigin::local));
    EXPECT_TRUE(resolved->permits("get_job", "main", "main", CallOrigin::local));

    // An unknown identifier fails the whole resolve rather than being skipped, so a misspelt
    // permission cannot silently vanish from the list.
    cap.permissions.push_back("shell:event:allow-nothing");
    const Capability broken[] = {cap};
    EXPECT_FALSE(PermissionList::resolve(manifests, broken, enabled));
    const std::string missing[] = {"other"};
    EXPECT_FALSE(PermissionList::resolve(manifests, caps, missing));
}

TEST(Permissions, LabelPatterns) {
    EXPECT_TRUE(label_matches("main", "main"));
    EXPECT_FALSE(label_matches("main", "mai"));
    EXPECT_FALSE(label_matches("main", "main-2"));
    EXPECT_TRUE(label_matches("main*", "main-2"));
    // The star also matches nothing at all. In "a*c" it takes "bbb", and the text after it must
    // still match the end of the label, so "abbbd" fails.
    EXPECT_TRUE(label_matches("*", ""));
    EXPECT_TRUE(label_matches("a*c", "abbbc"));
    EXPECT_FALSE(label_matches("a*c", "abbbd"));
}

}  // namespace
