// The Reader's starter package as this build packed it: it verifies under the build's trust
// root, is the panel the starter table expects, and keeps to the panel profile, so the asset
// server hands out its script and stylesheet exactly as built.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// Reads the built files without newline conversion, so that the comparison with the served assets
// is exact. An unreadable file counts as empty text.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Holds the trust state and unpacking folder for the Reader's tests. A skip or a fatal failure in
// SetUp keeps the test bodies from running, so they can rely on an accepted trust document.
class ReaderPackage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!WORDMERE_STARTER_SIGNED) GTEST_SKIP() << "this build leaves its starters unsigned";
        auto root = base::base64_decode(WORDMERE_TEST_TRUST_ROOT_KEY);
        ASSERT_TRUE(root.has_value());
        auto state = modules::TrustState::from_root_key(*root);
        ASSERT_TRUE(state.has_value());
        trust_ = std::move(*state);
        ASSERT_TRUE(modules::verify_trust_document(
            trust_, *base::base64_decode_to_string(WORDMERE_TEST_TRUST_DOCUMENT),
            *base::base64_decode_to_string(WORDMERE_TEST_TRUST_SIGNATURE)));
        // Only a name is chosen here; the folder appears when a test unpacks into it. The random
        // part keeps simultaneous runs from sharing files.
        scratch_ = fs::temp_directory_path() / ("reader-package-" + *base::new_uuid_v4());
    }
    void TearDown() override {
        std::error_code ec;
        // An empty path means that SetUp ended early and there is nothing to remove.
        if (!scratch_.empty()) fs::remove_all(scratch_, ec);
    }

    static contracts::CoreCapabilities capabilities() {
        return *contracts::CoreCapabilities::make("0.4.20", contracts::kCoreTarget);
    }

    modules::TrustState trust_;
    fs::path scratch_;
};

// Checks identity and rights from the verified manifest alone; nothing is unpacked.
TEST_F(ReaderPackage, IsTheStarterReaderPanel) {
    auto verified = modules::verify_module_package(fs::path(WORDMERE_STARTER_DIR) / "reader.wmmod",
                                                   trust_, capabilities());
    ASSERT_TRUE(verified.has_value()) << verified.error().to_text();
    const auto& m = verified->manifest;
    EXPECT_EQ(m.module_id, "xq.fenowl.reader");
    EXPECT_EQ(m.kind, contracts::ModuleKind::ui);
    // Looks for one entry among the provided features, so further ones would not fail the test.
    EXPECT_NE(std::ranges::find(m.provides, "panel.reader"), m.provides.end());
    // Only what the panel calls: no export, nothing beyond the panel's own permissions.
    for (const char* p : {"library.read", "library.write", "article.read", "jobs.read",
                          "jobs.import", "source.select"}) {
        EXPECT_NE(std::ranges::find(m.permissions, p), m.permissions.end()) << p;
    }
    // Together with the loop this makes the match exact: six different names were found, so a list
    // of six has no room for another permission or a repeated one.
    EXPECT_EQ(m.permissions.size(), 6u);
}

// Compares what the server hands out with the files in the build's output folder, after a full
// pass through verification and unpacking.
TEST_F(ReaderPackage, ServesItsScriptAndStylesheetAsBuilt) {
    auto verified = modules::verify_module_package(fs::path(WORDMERE_STARTER_DIR) / "reader.wmmod",
                                                   trust_, capabilities());
    ASSERT_TRUE(verified.has_value()) << verified.error().to_text();
    // Takes over the verified package, so the registration below uses the manifest that came back
    // with the unpacked folder.
    auto extracted = modules::extract_module_package(std::move(*verified), scratch_);
    ASSERT_TRUE(extracted.has_value()) << extracted.error().to_text();

    auto server = module_host::ModuleAssetServer::start();
    ASSERT_TRUE(server.has_value()) << server.error().to_text();
    auto grant = (*server)->register_module_ui_assets(extracted->module_ref, extracted->folder,
                                                      extracted->manifest, "http://127.0.0.1:1/");
    ASSERT_TRUE(grant.has_value()) << grant.error().to_text();
    auto payload = (*server)->load_ui_asset(grant->token);
    ASSERT_TRUE(payload.has_value()) << payload.error().to_text();
    EXPECT_EQ(payload->javascript, read_text(fs::path(WORDMERE_READER_DIST) / "reader.js"));
    // The stylesheet is optional in the payload, so its presence is asserted before it is read.
    ASSERT_TRUE(payload->css.has_value());
    EXPECT_EQ(*payload->css, read_text(fs::path(WORDMERE_READER_DIST) / "reader.css"));
    // The script registers under the manifest's own identity.
    EXPECT_NE(payload->javascript.find("xq.fenowl.reader"), std::string::npos);
    // Finding both names shows that the script mentions the register hook and its module id; the
    // registration itself is not run here.
    EXPECT_NE(payload->javascript.find("__WORDMERE_REGISTER_UI_MODULE__"), std::string::npos);
}

}  // namespace
