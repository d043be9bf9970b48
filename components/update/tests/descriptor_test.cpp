#include "wordmere/update/descriptor.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "update_test_support.hpp"
#include "wordmere/model/codes/update.hpp"

namespace wordmere::update {
namespace {

namespace code = model::code;
using json::Value;
using testing::descriptor_value;
using testing::Trusted;

struct Case {
    const char* name;
    std::function<void(Value&)> mutate;
    std::string_view code;  // empty: accepted
    const char* message = nullptr;
};

const Value kUnsigned4G = Value(std::uint64_t{4294967296});

TEST(Descriptor, EachRuleInItsOrder) {
    const std::vector<Case> cases = {
        {"valid", [](Value&) {}, {}},
        {"updater null", [](Value& d) { d["updater"] = nullptr; }, {}},
        {"updater absent", [](Value& d) { d.erase("updater"); }, {}},
        {"unknown top-level member", [](Value& d) { d["extra"] = 1; }, code::invalid_data,
         "Некорректные данные пакета или API"},
        {"unknown artifact member", [](Value& d) { d["artifact"]["x"] = 1; }, code::invalid_data},
        {"unknown schemas member", [](Value& d) { d["schemas"]["x"] = 1; }, code::invalid_data},
        {"unknown updater member", [](Value& d) { d["updater"]["x"] = 1; }, code::invalid_data},
        {"unknown capabilities member is skipped",
         [](Value& d) { d["capabilities"]["x"] = 1; },
         {}},
        {"unknown provenance member is skipped", [](Value& d) { d["provenance"]["x"] = 1; }, {}},
        {"missing member", [](Value& d) { d.erase("schemas"); }, code::invalid_data},
        {"descriptor_version 2", [](Value& d) { d["descriptor_version"] = 2; },
         code::core_descriptor_invalid, "Некорректный descriptor Core"},
        {"descriptor_version -1", [](Value& d) { d["descriptor_version"] = -1; },
         code::invalid_data},
        {"descriptor_version 2^32", [](Value& d) { d["descriptor_version"] = kUnsigned4G; },
         code::invalid_data},
        {"descriptor_version as float", [](Value& d) { d["descriptor_version"] = 1.0; },
         code::invalid_data},
        {"version with a v", [](Value& d) { d["version"] = "v0.5.0"; }, code::invalid_data},
        {"kind", [](Value& d) { d["kind"] = "module"; }, code::core_descriptor_invalid},
        {"target any on both sides",
         [](Value& d) {
             d["target"] = "any";
             d["capabilities"]["target"] = "any";
         },
         code::core_descriptor_invalid},
        {"target differs from capabilities",
         [](Value& d) { d["capabilities"]["target"] = "aarch64-apple-darwin"; },
         code::core_descriptor_invalid},
        {"version with build metadata only on one side",
         [](Value& d) {
             d["version"] = "0.5.0+b1";
             d["updater"]["version"] = "0.5.0+b1";
         },
         code::core_descriptor_invalid},
        {"build_id of 256 bytes", [](Value& d) { d["build_id"] = std::string(256, 'x'); }, {}},
        {"build_id of 257 bytes", [](Value& d) { d["build_id"] = std::string(257, 'x'); },
         code::core_descriptor_invalid},
        {"build_id empty", [](Value& d) { d["build_id"] = ""; }, code::core_descriptor_invalid},
        {"build_id with a tab", [](Value& d) { d["build_id"] = "zuno\t1"; },
         code::core_descriptor_invalid},
        {"build_id with U+0085", [](Value& d) { d["build_id"] = "zuno\u0085"; },
         code::core_descriptor_invalid},
        {"build_id in Cyrillic", [](Value& d) { d["build_id"] = "сборка/1"; }, {}},
        {"schemas min 0",
         [](Value& d) {
             d["schemas"] = {{"min", 0}, {"max", 2}};
         },
         code::core_descriptor_invalid},
        {"schemas min above max",
         [](Value& d) {
             d["schemas"] = {{"min", 3}, {"max", 2}};
         },
         code::core_descriptor_invalid},
        {"schemas 2..2",
         [](Value& d) {
             d["schemas"] = {{"min", 2}, {"max", 2}};
         },
         {}},
        {"artifact 0 bytes", [](Value& d) { d["artifact"]["bytes"] = 0; },
         code::core_descriptor_invalid},
        {"artifact of 2 GiB", [](Value& d) { d["artifact"]["bytes"] = 2147483648ULL; }, {}},
        {"artifact above 2 GiB", [](Value& d) { d["artifact"]["bytes"] = 2147483649ULL; },
         code::core_descriptor_invalid},
        {"artifact file empty", [](Value& d) { d["artifact"]["file"] = ""; },
         code::core_descriptor_invalid},
        {"artifact file dot", [](Value& d) { d["artifact"]["file"] = "."; },
         code::core_descriptor_invalid},
        {"artifact file dot dot", [](Value& d) { d["artifact"]["file"] = ".."; },
         code::core_descriptor_invalid},
        {"artifact file with a slash", [](Value& d) { d["artifact"]["file"] = "a/b"; },
         code::core_descriptor_invalid},
        {"artifact file in Cyrillic", [](Value& d) { d["artifact"]["file"] = "ядро"; },
         code::core_descriptor_invalid},
        {"artifact file with plus",
         [](Value& d) { d["artifact"]["file"] = "core-0.5.0+x.exe"; },
         {}},
        {"sha256 upper case",
         [](Value& d) { d["artifact"]["sha256"] = std::string(63, 'c') + "C"; },
         code::core_descriptor_invalid},
        {"sha256 of 63", [](Value& d) { d["artifact"]["sha256"] = std::string(63, 'c'); },
         code::core_descriptor_invalid},
        {"sha256 of 65", [](Value& d) { d["artifact"]["sha256"] = std::string(65, 'c'); },
         code::core_descriptor_invalid},
        {"validation with a bad kind",
         [](Value& d) {
             d["validation"] = true;
             d["kind"] = "x";
         },
         code::core_descriptor_invalid},
        {"validation", [](Value& d) { d["validation"] = true; }, code::core_validation_forbidden,
         "Validation Core не предназначен для этой сборки"},
        {"updater version with a v", [](Value& d) { d["updater"]["version"] = "v0.5.0"; },
         code::core_metadata_mismatch, "Версия или подпись updater расходятся с descriptor"},
        {"updater version with a space", [](Value& d) { d["updater"]["version"] = "0.5.0 "; },
         code::core_metadata_mismatch},
        {"updater signature empty", [](Value& d) { d["updater"]["signature"] = ""; },
         code::core_metadata_mismatch},
        {"updater signature of 4096",
         [](Value& d) { d["updater"]["signature"] = std::string(4096, 's'); },
         {}},
        {"updater signature of 4097",
         [](Value& d) { d["updater"]["signature"] = std::string(4097, 's'); },
         code::core_metadata_mismatch},
        {"updater url http", [](Value& d) { d["updater"]["url"] = "http://feed.test/a"; },
         code::core_url_invalid, "Обновление Core требует HTTPS без credentials и fragment"},
        {"updater metadata url with a fragment",
         [](Value& d) { d["updater"]["metadata_url"] = "https://feed.test/a#x"; },
         code::core_url_invalid},
        {"updater url no URL", [](Value& d) { d["updater"]["url"] = "not a url"; },
         code::core_url_invalid, "Некорректный адрес обновления Core"},
        {"the version rule before the URL rule",
         [](Value& d) {
             d["updater"]["url"] = "http://feed.test/a";
             d["updater"]["signature"] = "";
         },
         code::core_metadata_mismatch},
    };
    Trusted trusted;
    for (const auto& c : cases) {
        Value d = descriptor_value();
        c.mutate(d);
        const auto got = CoreReleaseDescriptor::from_signed(trusted.sign(d), *trusted.manager);
        if (c.code.empty()) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().to_text();
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().code, c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(got.error().message, c.message) << c.name;
        }
    }
}

TEST(Descriptor, TheSignatureComesFirst) {
    Trusted trusted;
    // A duplicate key deep inside the capabilities is not strict JSON.
    std::string text = testing::text_of(descriptor_value());
    const auto at = text.find("\"host_apis\"");
    text.insert(at, R"("ui_sdks":[],)");
    auto dup = CoreReleaseDescriptor::from_signed(trusted.sign(text), *trusted.manager);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().code, code::module_json_invalid);

    // A valid descriptor under a signature by no trusted key.
    auto signed_core = trusted.sign(descriptor_value());
    modules::testing::TestKey stranger;
    signed_core.signature = stranger.detached("author", contracts::kCoreDomain, signed_core.bytes);
    auto bad = CoreReleaseDescriptor::from_signed(signed_core, *trusted.manager);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, code::module_signature_invalid);

    // An unknown member is not even looked at when the signature fails.
    Value extra = descriptor_value();
    extra["extra"] = 1;
    auto unsigned_extra = trusted.sign(extra);
    unsigned_extra.signature = signed_core.signature;
    auto refused = CoreReleaseDescriptor::from_signed(unsigned_extra, *trusted.manager);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::module_signature_invalid);
}

TEST(Descriptor, SizeLimitBeforeTheSignature) {
    Trusted trusted;
    std::string text = testing::text_of(descriptor_value());
    // White space after the value keeps the document valid.
    text.append(kMaxDescriptorBytes - text.size(), ' ');
    EXPECT_TRUE(CoreReleaseDescriptor::from_signed(trusted.sign(text), *trusted.manager));
    SignedCore over = trusted.sign(text + " ");
    over.signature = "not even a signature document";
    auto got = CoreReleaseDescriptor::from_signed(over, *trusted.manager);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::core_descriptor_invalid);
    EXPECT_EQ(got.error().message, "Descriptor Core слишком велик");
}

TEST(Descriptor, ALaterRevocationRefusesAStoredPair) {
    Value d = descriptor_value();
    const std::string artifact = d["artifact"]["sha256"];
    {
        Trusted trusted;
        const SignedCore kept = trusted.sign(d);
        ASSERT_TRUE(CoreReleaseDescriptor::from_signed(kept, *trusted.manager));
        trusted.revoke({}, {artifact});
        auto got = CoreReleaseDescriptor::from_signed(kept, *trusted.manager);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, code::module_artifact_revoked);
    }
    {
        Trusted trusted;
        const SignedCore kept = trusted.sign(d);
        trusted.revoke({"author"}, {});
        auto got = CoreReleaseDescriptor::from_signed(kept, *trusted.manager);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, code::module_key_revoked);
    }
}

TEST(UpdateUrl, TheAddressRule) {
    struct UrlCase {
        const char* url;
        bool ok;
    };
    for (const auto& c : std::vector<UrlCase>{
             {"https://feed.test/Wordmere/core/zuno/latest.json", true},
             {"HTTPS://Feed.Test/a", true},
             {"https://feed.test/a?x=1", true},
             {"https://feed.test:8443/a", true},
             {"http://feed.test/a", false},
             {"https://user@feed.test/a", false},
             {"https://user:pw@feed.test/a", false},
             {"https://:pw@feed.test/a", false},
             {"https://feed.test/a#", false},
             {"https://feed.test/a#part", false},
             {"ftp://feed.test/a", false},
             {"/relative", false},
         }) {
        const auto got = check_update_url(c.url);
        EXPECT_EQ(got.has_value(), c.ok) << c.url;
        if (!got) {
            EXPECT_EQ(got.error().code, code::core_url_invalid) << c.url;
        }
    }
    EXPECT_EQ(check_update_url("HTTPS://Feed.Test/a")->href(), "https://feed.test/a");
}

TEST(Latest, ReadsTheVersionAndSkipsTheRest) {
    EXPECT_EQ(Latest::from_json(R"({"version":"0.5.0","notes":"x"})")->version.to_string(),
              "0.5.0");
    EXPECT_FALSE(Latest::from_json(R"({"notes":"x"})"));
    EXPECT_FALSE(Latest::from_json(R"({"version":"v0.5.0"})"));
    EXPECT_FALSE(Latest::from_json(R"({"version":"0.5.0","version":"0.6.0"})"));
}

TEST(SignedCoreJson, BytesAreArraysOfByteValues) {
    const SignedCore pair{std::string("\x00\xff", 2), "s"};
    const auto text = json::to_text(pair);
    EXPECT_EQ(text, R"({"bytes":[0,255],"signature":[115]})");
    EXPECT_EQ(json::from_text<SignedCore>(text).value(), pair);
    EXPECT_FALSE(json::from_text<SignedCore>(R"({"bytes":"AP8=","signature":[1]})"));
    EXPECT_FALSE(json::from_text<SignedCore>(R"({"bytes":[256],"signature":[1]})"));
    EXPECT_TRUE(json::from_text<SignedCore>(R"({"bytes":[1],"signature":[1],"x":2})"));
}

}  // namespace
}  // namespace wordmere::update
