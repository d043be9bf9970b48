#include <gtest/gtest.h>

#include "wordmere/shell/config.hpp"
#include "wordmere/shell/serve.hpp"

namespace {

using namespace wordmere::shell;

// The page the application ships, as the build embedded it.
TEST(EmbeddedPage, ServesTheBuiltDocumentWithItsNonceAndScriptHash) {
    const auto& files = embedded_page_files();
    ASSERT_NE(files.find("index.html"), nullptr);
    EXPECT_GE(files.script_hashes.size(), 1u);
    auto config = generated_context(files);
    ASSERT_TRUE(config);
    auto served = serve_page_file(files, config->serve, "/");
    ASSERT_TRUE(served) << served.error().to_text();
    EXPECT_NE(served->body.find("<meta name=\"wordmere-script-nonce\" content=\"" +
                                std::to_string(served->script_nonces.at(0)) + "\""),
              std::string::npos);
    EXPECT_NE(served->policy->find(files.script_hashes[0]), std::string::npos);
    // Every script the document names is in the table and served as a script.
    const auto at = served->body.find("src=\"/assets/");
    ASSERT_NE(at, std::string::npos);
    const auto start = at + 5;
    const auto script = served->body.substr(start, served->body.find('"', start) - start);
    auto js = serve_page_file(files, config->serve, script);
    ASSERT_TRUE(js);
    EXPECT_EQ(js->key, script.substr(1));
    EXPECT_EQ(js->media_type, "text/javascript; charset=utf-8");
}

}  // namespace
