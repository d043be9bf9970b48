/*
 * Tests how a request path finds its page file and how that file is unpacked and served with its
 * policy, media type and headers. Expected keys, media types and policy texts come from
 * serve-cases.json, and the plain bytes of the assets from the page folder next to it. Tests that
 * need odd input, such as two placeholders, an empty table or corrupt data, build a PageFiles over
 * their own locals instead of the fixture table. Tests that need a known or a failing nonce pass
 * their own source; the others let serve_page_file draw one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include "wordmere/shell/config.hpp"
#include "wordmere/shell/serve.hpp"

namespace wordmere::shell {
// Declared outside the anonymous namespace below, since a function declared in there has internal
// linkage and would not bind to a definition in another translation unit.
const PageFiles& fixture_page_files();
}

namespace {

using namespace wordmere::shell;

// Reads and parses the table again on each call. A file that cannot be read makes parse throw,
// which fails the calling test.
nlohmann::json cases() {
    std::ifstream in(std::string(WORDMERE_TEST_FIXTURES) + "/serve-cases.json");
    return nlohmann::json::parse(in);
}

// Joins the compiled policy with the script hashes of the same table the tests serve from, so a
// served document's policy names the scripts that belong to it.
ServeRules fixture_rules() {
    ServeRules rules;
    rules.policy = std::string(kContentSecurityPolicy);
    for (const auto h : fixture_page_files().script_hashes)
        rules.script_hashes.emplace_back(h);
    return rules;
}

// Binary mode keeps line endings as they are on disk, which a byte-for-byte comparison needs. A
// file that cannot be opened reads as an empty string.
std::string file_text(const std::string& relative) {
    std::ifstream in(std::string(WORDMERE_TEST_FIXTURES) + "/page/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The table is shared with the page's copy of these rules, which runs the same cases.
TEST(Serve, RequestPathsFindTheirFileOrTheDocument) {
    // Kept in a local because the loop ranges over a reference into it; ranging over
    // cases()["cases"] directly would leave that reference dangling before C++23.
    const auto all = cases();
    for (const auto& c : all["cases"]) {
        const auto path = c["path"].get<std::string>();
        const auto* file = resolve_page_file(fixture_page_files(), path);
        // ASSERT, not EXPECT: the next line dereferences the pointer.
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(file->key, c["key"].get<std::string>()) << "request " << path;
    }
}

TEST(Serve, KeysAndRequestsAreNormalisedAlike) {
    // The root and the empty path both name the document.
    EXPECT_EQ(normalise_request_path("/"), "index.html");
    EXPECT_EQ(normalise_request_path(""), "index.html");
    EXPECT_EQ(normalise_request_path("/assets/a.js"), "assets/a.js");
    // The escape is decoded and both outer slashes go, so "/a%20b/" becomes "a b".
    EXPECT_EQ(normalise_request_path("/a%20b/"), "a b");
    // "zz" is not a pair of hex digits, so the escape stays as written and the request is not
    // rejected.
    EXPECT_EQ(normalise_request_path("/bad%zzescape"), "bad%zzescape");
    // Every key of a built table is stored without the leading "/".
    for (const auto& f : fixture_page_files().files)
        EXPECT_FALSE(f.key.starts_with('/'));
}

TEST(Serve, ConfiguredPolicyIsTheCompiledOne) {
    // The length is pinned besides the text, so a changed policy has to be changed in the
    // constant, in the shared table and here.
    EXPECT_EQ(kContentSecurityPolicy.size(), 262u);
    EXPECT_EQ(std::string(kContentSecurityPolicy), cases()["policy"].get<std::string>());
}

TEST(Serve, DocumentGetsANonceAndTheExtendedPolicy) {
    const auto doc = cases()["document"];
    // The table holds the nonce as text, so all 64 bits survive any JSON reader that turns numbers
    // into doubles.
    const std::uint64_t nonce = std::stoull(doc["nonce"].get<std::string>());
    // A source with a fixed answer makes the whole policy predictable, so it can be compared in
    // full and not just searched for parts.
    auto served =
        serve_page_file(fixture_page_files(), fixture_rules(), "/",
                        [&]() -> wordmere::model::Result<std::uint64_t> { return nonce; });
    ASSERT_TRUE(served) << served.error().to_text();
    EXPECT_EQ(served->key, "index.html");
    EXPECT_EQ(served->media_type, "text/html; charset=utf-8");
    ASSERT_TRUE(served->policy);
    EXPECT_EQ(*served->policy, doc["policy"].get<std::string>());
    // The body must carry the same decimal number as the policy, in the place where the
    // placeholder stood.
    EXPECT_NE(served->body.find("name=\"wordmere-script-nonce\" content=\"" +
                                doc["nonce"].get<std::string>() + "\""),
              std::string::npos);
    EXPECT_EQ(served->body.find(kScriptNoncePlaceholder), std::string::npos);
}

TEST(Serve, EveryDocumentServeDrawsAFreshNonce) {
    std::set<std::string> nonces;
    for (int i = 0; i < 2; ++i) {
        // No nonce source is passed here, so the default one is used. "/settings" is answered with
        // the document, which has one placeholder and so draws one nonce per serve.
        auto served = serve_page_file(fixture_page_files(), fixture_rules(), "/settings");
        ASSERT_TRUE(served);
        ASSERT_EQ(served->script_nonces.size(), 1u);
        const auto text = std::to_string(served->script_nonces[0]);
        EXPECT_NE(served->body.find("content=\"" + text + "\""), std::string::npos);
        // The same number appears bare in the body and as a quoted 'nonce-…' source in the policy;
        // if the two differed, the browser would refuse what relies on the nonce.
        EXPECT_NE(served->policy->find("'nonce-" + text + "'"), std::string::npos);
        // The page script stays allowed by origin and by hash.
        EXPECT_NE(served->policy->find("script-src 'self' blob: 'nonce-"), std::string::npos);
        EXPECT_NE(served->policy->find("'sha256-"), std::string::npos);
        nonces.insert(text);
    }
    // Two equal draws would leave one entry in the set.
    EXPECT_EQ(nonces.size(), 2u);
}

TEST(Serve, NonDocumentsAreServedByteForByte) {
    // The key is a std::string so that "/" + key concatenates; two character pointers cannot be
    // added.
    for (const std::string key : {"assets/app-F1xture.js", "assets/style-F1xture.css",
                                  "assets/mark-F1xture.svg", "licenses/Fixture-OFL.txt"}) {
        auto served = serve_page_file(fixture_page_files(), fixture_rules(), "/" + key);
        ASSERT_TRUE(served) << key;
        // The body is the unpacked file, so it has to match the plain copy on disk and not the
        // stored bytes.
        EXPECT_EQ(served->body, file_text(key)) << key;
        EXPECT_FALSE(served->policy) << key;
        EXPECT_EQ(served->media_type, cases()["media_types"][key].get<std::string>());
    }
}

TEST(Serve, OnlyTheDocumentsKeepTheirBytesToThePage) {
    // Panels' sandboxed frames read the page's fonts and icons in CORS mode; documents are not
    // shared and carry their policy instead.
    using Headers = std::vector<std::pair<std::string_view, std::string_view>>;
    auto doc = serve_page_file(fixture_page_files(), fixture_rules(), "/");
    ASSERT_TRUE(doc);
    // Headers are compared as a vector, so their order counts as well as their values.
    EXPECT_EQ(page_file_headers(*doc), (Headers{{"Content-Type", "text/html; charset=utf-8"},
                                                {"X-Content-Type-Options", "nosniff"},
                                                {"Content-Security-Policy", *doc->policy}}));
    auto mark = serve_page_file(fixture_page_files(), fixture_rules(), "/assets/mark-F1xture.svg");
    ASSERT_TRUE(mark);
    EXPECT_EQ(page_file_headers(*mark), (Headers{{"Content-Type", mark->media_type},
                                                 {"X-Content-Type-Options", "nosniff"},
                                                 {"Access-Control-Allow-Origin", "*"}}));
}

TEST(Serve, MediaTypesFollowTheExtension) {
    const auto all = cases();
    for (const auto& [key, type] : all["media_types"].items()) {
        EXPECT_EQ(media_type_for(key), type.get<std::string>()) << key;
    }
    // An extension without a known type falls back to plain bytes.
    EXPECT_EQ(media_type_for("x.bin"), "application/octet-stream");
}

TEST(Serve, PolicyExtension) {
    const std::uint64_t n[] = {7};
    // Hashes are passed with their quotes and copied as they are, while a nonce is a bare number
    // that extend_policy wraps: 7 becomes 'nonce-7'.
    const std::string h[] = {"'sha256-x'"};
    // 'self' is added when the directive lacks it; a missing directive is appended.
    EXPECT_EQ(extend_policy("default-src 'none'; script-src blob:", "script-src", n, h),
              "default-src 'none'; script-src blob: 'self' 'nonce-7' 'sha256-x'");
    EXPECT_EQ(extend_policy("default-src 'none'", "script-src", n, {}),
              "default-src 'none'; script-src 'self' 'nonce-7'");
    // 'self' is already there, so it is not added a second time.
    EXPECT_EQ(extend_policy("style-src 'self'", "style-src", {}, h), "style-src 'self' 'sha256-x'");
}

TEST(Serve, EveryPlaceholderGetsItsOwnNonce) {
    const std::string doc = std::string("<a n=\"") + std::string(kScriptNoncePlaceholder) +
                            "\"><b n=\"" + std::string(kScriptNoncePlaceholder) + "\">";
    std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(doc.size()));
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, which
    // is what the PageFile below needs.
    std::size_t size = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, doc.size(),
                                      reinterpret_cast<const uint8_t*>(doc.data()), &size,
                                      packed.data()));
    // The entry points into packed and files points at this entry, so both locals have to outlive
    // the serve. The last field is the unpacked length.
    const PageFile file{"index.html", packed.data(), size, doc.size()};
    const PageFiles files{std::span<const PageFile>(&file, 1), {}};
    std::uint64_t next = 10;
    // Answers 10, then 11. Nonces are handed out in the order the placeholders stand in the body
    // and are listed in the same order in the policy, before the hashes.
    const NonceSource counter = [&]() -> wordmere::model::Result<std::uint64_t> { return next++; };
    auto served = serve_page_file(files, fixture_rules(), "/", counter);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, "<a n=\"10\"><b n=\"11\">");
    EXPECT_NE(served->policy->find("'nonce-10' 'nonce-11' 'sha256-"), std::string::npos);
}

// An asset has no placeholder and needs no nonce, so the same broken source does not keep it from
// being served.
TEST(Serve, AFailingRandomSourceFailsTheDocumentOnly) {
    const NonceSource broken = []() -> wordmere::model::Result<std::uint64_t> {
        return wordmere::model::fail(wordmere::model::code::random_unavailable, "x");
    };
    EXPECT_FALSE(serve_page_file(fixture_page_files(), fixture_rules(), "/", broken));
    EXPECT_TRUE(
        serve_page_file(fixture_page_files(), fixture_rules(), "/assets/app-F1xture.js", broken));
}

TEST(Serve, AnEmptyTableAnswersNothing) {
    const PageFiles empty{};
    // The fallback to the document works only if the table holds one; otherwise the lookup gives
    // null and serving reports page_file_not_found.
    EXPECT_EQ(resolve_page_file(empty, "/"), nullptr);
    auto served = serve_page_file(empty, fixture_rules(), "/");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().code, wordmere::model::code::page_file_not_found);
}

TEST(Serve, CorruptCompressedDataIsRefused) {
    static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
    // The key is found, so the failure comes from unpacking: four bytes that are no valid stream,
    // said to unpack to 100.
    const PageFile broken{"index.html", garbage, sizeof garbage, 100};
    const PageFiles files{std::span<const PageFile>(&broken, 1), {}};
    auto served = serve_page_file(files, fixture_rules(), "/");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().code, wordmere::model::code::page_file_corrupt);
}

}  // namespace
