// A panel's starter package as this build packed it: it verifies under the build's trust root,
// is the panel the starter table expects with no more rights than it calls, and the asset
// server hands out its script and stylesheet exactly as built. One source for every panel: the
// build names the panel, its module id and its rights.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ranges>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wordmere/base/base64.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/module_host/asset_server.hpp"
#include "wordmere/modules/extract.hpp"
#include "wordmere/modules/package.hpp"
#include "wordmere/modules/trust.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;

// The package name, entry point, provided feature and built file names are all derived from this
// one value: a panel "x" means "x.wmmod", "payload/x.js" and "panel.x".
const std::string kPanel = WORDMERE_PANEL_NAME;

// Binary mode keeps line endings, as the comparison is byte for byte. A file that cannot be opened
// gives an empty string, so it shows up as a mismatch and not as a read error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Splits the build's comma-separated list: "b,a" becomes {"a", "b"}. Spaces around a comma would
// stay part of the name and fail the comparison.
std::vector<std::string> sorted_permissions() {
    std::vector<std::string> out;
    for (auto part : std::string_view(WORDMERE_PANEL_PERMISSIONS) | std::views::split(','))
        out.emplace_back(part.begin(), part.end());
    std::ranges::sort(out);
    return out;
}

// Prepares the trust state that both tests verify against and a scratch path for unpacking.
class PanelPackage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!WORDMERE_STARTER_SIGNED) GTEST_SKIP() << "this build leaves its starters unsigned";
        auto root = base::base64_decode(WORDMERE_TEST_TRUST_ROOT_KEY);
        ASSERT_TRUE(root.has_value());
        auto trust = modules::TrustState::from_root_key(*root);
        ASSERT_TRUE(trust.has_value());
        trust_ = std::move(*trust);
        ASSERT_TRUE(modules::verify_trust_document(
            trust_, *base::base64_decode_to_string(WORDMERE_TEST_TRUST_DOCUMENT),
            *base::base64_decode_to_string(WORDMERE_TEST_TRUST_SIGNATURE)));
        // Set last, so it stays empty when the set-up skips or fails. TearDown still runs then,
        // and its check for an empty path leaves the disk alone.
        scratch_ = fs::temp_directory_path() / (kPanel + "-package-" + *base::new_uuid_v4());
    }
    void TearDown() override {
        // The error code overload keeps a failed clean-up from throwing out of TearDown. A scratch
        // path that was never created is no error.
        std::error_code ec;
        if (!scratch_.empty()) fs::remove_all(scratch_, ec);
    }

    model::Result<modules::VerifiedPackage> verified() const {
        return modules::verify_module_package(
            fs::path(WORDMERE_STARTER_DIR) / (kPanel + ".wmmod"), trust_,
            *contracts::CoreCapabilities::make("0.4.20", contracts::kCoreTarget));
    }

    modules::TrustState trust_;
    fs::path scratch_;
};

TEST_F(PanelPackage, IsTheStarterPanel) {
    auto package = verified();
    ASSERT_TRUE(package.has_value()) << package.error().to_text();
    const auto& m = package->manifest;
    EXPECT_EQ(m.module_id, WORDMERE_PANEL_MODULE_ID);
    EXPECT_EQ(m.kind, contracts::ModuleKind::ui);
    EXPECT_EQ(m.provides, std::vector<std::string>{"panel." + kPanel});
    // Only what the panel calls, nothing beyond.
    auto permissions = m.permissions;
    // Both sides are sorted, so the order in the manifest is free, but an extra, missing or
    // repeated permission fails.
    std::ranges::sort(permissions);
    EXPECT_EQ(permissions, sorted_permissions());
    EXPECT_EQ(m.entrypoint, "payload/" + kPanel + ".js");
}

// Follows the panel from archive to unpacked folder to asset server, then compares the result with
// the build's own output, so a change of bytes at any of these steps is caught.
TEST_F(PanelPackage, ServesItsScriptAndStylesheetAsBuilt) {
    auto package = verified();
    ASSERT_TRUE(package.has_value()) << package.error().to_text();
    auto extracted = modules::extract_module_package(std::move(*package), scratch_);
    ASSERT_TRUE(extracted.has_value()) << extracted.error().to_text();

    auto server = module_host::ModuleAssetServer::start();
    ASSERT_TRUE(server.has_value()) << server.error().to_text();
    auto grant = (*server)->register_module_ui_assets(extracted->module_ref, extracted->folder,
                                                      extracted->manifest, "http://127.0.0.1:1/");
    ASSERT_TRUE(grant.has_value()) << grant.error().to_text();
    // The token from the registration is what selects the panel, so registering has to come first.
    auto payload = (*server)->load_ui_asset(grant->token);
    ASSERT_TRUE(payload.has_value()) << payload.error().to_text();
    const fs::path dist = WORDMERE_PANEL_DIST;
    EXPECT_EQ(payload->javascript, read_text(dist / (kPanel + ".js")));
    ASSERT_TRUE(payload->css.has_value());
    EXPECT_EQ(*payload->css, read_text(dist / (kPanel + ".css")));
    // The script registers itself, under the identity of the manifest.
    EXPECT_NE(payload->javascript.find("__WORDMERE_REGISTER_UI_MODULE__"), std::string::npos);
    // The search shows only that both texts occur in the script; it does not run it.
    EXPECT_NE(payload->javascript.find(WORDMERE_PANEL_MODULE_ID), std::string::npos);
}

}  // namespace
