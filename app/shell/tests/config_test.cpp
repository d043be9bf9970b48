/*
 * Tests the configuration built from compiled-in values, the version syntax check and the lookup
 * of the per-user folders. The first test pins exact values, so a deliberate change of a setting
 * has to be repeated here. The folder test works through the process environment, and its steps
 * build on one another.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "wordmere/shell/config.hpp"

namespace wordmere::shell {
// Declared by hand here; the definition has to be linked in with the tests.
const PageFiles& fixture_page_files();
}

namespace {

using namespace wordmere::shell;

TEST(Config, CompiledInValues) {
    auto config = build_config_on_thread(fixture_page_files());
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->product_name, "Wordmere Zuno");
    EXPECT_EQ(config->version, "0.4.20");
    EXPECT_EQ(config->identifier, "xq.fenowl.wordmere.zuno");
    EXPECT_EQ(config->package.package_name, "wordmere-desktop");
    EXPECT_EQ(config->package.name, "Wordmere Zuno");
    EXPECT_EQ(config->updater_pubkey.size(), 152u);
    EXPECT_EQ(config->csp.size(), 262u);
    EXPECT_FALSE(config->freeze_prototype);
    EXPECT_EQ(config->dev_url, "http://127.0.0.1:1420/");
    EXPECT_EQ(config->frontend_dist, "../dist");
    ASSERT_EQ(config->windows.size(), 1u);
    const auto& w = config->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_FALSE(w.create);
    EXPECT_EQ(w.title, "Wordmere Zuno");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 840);
    EXPECT_EQ(w.min_width, 800);
    EXPECT_EQ(w.min_height, 600);
    EXPECT_TRUE(w.file_drop);
    EXPECT_FALSE(w.zoom_hotkeys);
    EXPECT_FALSE(w.dev_tools);
    // The serve rules carry the configured policy and the page script's hash.
    EXPECT_EQ(config->serve.policy, config->csp);
    ASSERT_EQ(config->serve.script_hashes.size(), 1u);
    EXPECT_TRUE(config->serve.script_hashes[0].starts_with("'sha256-"));
    EXPECT_TRUE(config->serve.style_hashes.empty());
    // Compares addresses: the config points at the caller's page files and holds no copy, so they
    // must outlive it.
    EXPECT_EQ(config->page_files, &fixture_page_files());
}

TEST(Config, SemanticVersions) {
    // "1.0.0-0A.is.legal" passes because 0A is not purely numeric; the leading zero in "1.0.0-01"
    // below is refused.
    for (const char* good : {"0.4.20", "1.0.0", "10.20.30", "1.0.0-alpha.1", "1.0.0+build.5",
                             "1.0.0-rc.1+sha.5114f85", "1.0.0-0A.is.legal"}) {
        EXPECT_TRUE(is_semver(good)) << good;
    }
    for (const char* bad : {"", "1", "1.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "v1.0.0",
                            "1.0.0.0", "1..0", "1.0.0-a..b", " 1.0.0"}) {
        EXPECT_FALSE(is_semver(bad)) << bad;
    }
}

TEST(Config, UserFoldersFollowTheXdgVariables) {
    // The last argument makes setenv overwrite a value that the environment already has.
    setenv("XDG_DATA_HOME", "/tmp/wm-data", 1);
    setenv("XDG_CACHE_HOME", "/tmp/wm-cache", 1);
    EXPECT_EQ(resolve_app_data_dir("x.y")->string(), "/tmp/wm-data/x.y");
    EXPECT_EQ(resolve_cache_dir("x.y")->string(), "/tmp/wm-cache/x.y");
    // A relative value is ignored, as the base directory rules say.
    setenv("XDG_DATA_HOME", "relative", 1);
    // HOME is now the base, with .local/share for data and .cache for the cache, followed by the
    // identifier.
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(resolve_app_data_dir("x.y")->string(), "/home/u/.local/share/x.y");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(resolve_cache_dir("x.y")->string(), "/home/u/.cache/x.y");
    // With neither XDG_CACHE_HOME nor HOME there is nothing to build on, so the result is empty
    // and not a guessed path.
    unsetenv("HOME");
    EXPECT_FALSE(resolve_cache_dir("x.y"));
}

}  // namespace
