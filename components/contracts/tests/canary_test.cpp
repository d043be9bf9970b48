#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "wordmere/contracts/wire/canary.hpp"

namespace wordmere::contracts::wire {
namespace {

using test::sha256_hex;
using test::TempDir;
using test::write_file;

json::Read<CanaryExpectation> parse(std::string_view text) {
    return json::from_text<CanaryExpectation>(text);
}

CanaryExpectation expectation() {
    return CanaryExpectation{"payload/probe/sample.dsl", {}, 2, {"кот"}, {"животное"}, {}};
}

ModuleManifestV1 importer() {
    ModuleManifestV1 m;
    m.module_id = "xq.fenowl.import.dsl";
    m.kind = ModuleKind::worker;
    m.files = {
        {"payload/probe.json", 10, "", false},       {"payload/probe/sample.dsl", 10, "", false},
        {"payload/probe/sample.ann", 10, "", false}, {"payload/probe/run.sh", 10, "", true},
        {"payload/probe/../x", 10, "", false},       {"payload/probe/./x", 10, "", false},
        {"payload/probex/a", 10, "", false}};
    return m;
}

TEST(CanaryJson, ReadsTheDescription) {
    const auto e = parse(
        R"({"source":"payload/probe/sample.dsl","entries":2,"headwords":["кот"],"texts":["животное"],)"
        R"("resources":{"b":"1","a":"2","b":"3"},"x":[{}]})");
    ASSERT_TRUE(e.has_value()) << e.error().text();
    EXPECT_TRUE(e->attachments.empty());
    EXPECT_EQ(e->resources, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
    EXPECT_EQ(
        parse(
            R"({"source":"s","attachments":null,"entries":1,"headwords":[],"texts":[],"resources":{}})")
            .error()
            .message,
        "invalid type: null, expected a sequence");
    EXPECT_EQ(parse("{}").error().message, "missing field `source`");
    EXPECT_EQ(parse(R"({"source":"s"})").error().message, "missing field `entries`");
    EXPECT_EQ(parse(R"(["payload/probe/a"])").error().message,
              "invalid length 2, expected struct CanaryExpectation with 6 elements");
    EXPECT_EQ(parse(R"({"source":"s","entries":-1,"headwords":[],"texts":[],"resources":{}})")
                  .error()
                  .message,
              "invalid value: integer `-1`, expected u64");
    EXPECT_FALSE(parse(R"({"source":"s","entries":1.0,"headwords":[],"texts":[],"resources":{}})"));
    EXPECT_FALSE(parse(
        R"({"source":"s","source":"t","entries":1,"headwords":[],"texts":[],"resources":{}})"));
    EXPECT_FALSE(
        parse(R"({"source":"s","entries":1,"headwords":[],"texts":[],"resources":{}} {})"));
}

TEST(CanaryLimits, BoundsOfTheDescription) {
    EXPECT_TRUE(check_canary_limits(expectation()).has_value());
    std::string cyrillic;
    for (int i = 0; i < 2048; ++i)
        cyrillic += "я";
    ASSERT_EQ(cyrillic.size(), 4096u);
    const auto edits = std::vector<std::pair<std::function<void(CanaryExpectation&)>, bool>>{
        {[](auto& e) { e.entries = 1; }, true},
        {[](auto& e) { e.entries = 1024; }, true},
        {[](auto& e) { e.entries = 0; }, false},
        {[](auto& e) { e.entries = 1025; }, false},
        {[](auto& e) { e.headwords.assign(256, "h"); }, true},
        {[](auto& e) { e.headwords.assign(257, "h"); }, false},
        {[](auto& e) { e.headwords.clear(); }, false},
        {[](auto& e) { e.texts.clear(); }, false},
        {[](auto& e) { e.texts.assign(257, "t"); }, false},
        {[&](auto& e) { e.headwords = {cyrillic}; }, true},
        {[&](auto& e) { e.texts = {cyrillic + "a"}; }, false},
        {[](auto& e) { e.attachments.assign(32, "a"); }, true},
        {[](auto& e) { e.attachments.assign(33, "a"); }, false},
        {[](auto& e) {
             for (int i = 0; i < 129; ++i)
                 e.resources[std::to_string(i)] = "d";
         },
         false},
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        auto e = expectation();
        edits[i].first(e);
        const auto r = check_canary_limits(e);
        EXPECT_EQ(r.has_value(), edits[i].second) << i;
        if (!r) {
            EXPECT_EQ(r.error().to_text(),
                      "worker_canary_failed: Описание canary превысило пределы");
        }
    }
}

TEST(CanarySources, MustBeListedDataFilesUnderTheProbeFolder) {
    const auto m = importer();
    const std::pair<std::string, bool> cases[] = {
        {"payload/probe/sample.dsl", true}, {"payload/probe/run.sh", false},
        {"payload/probe/../x", false},      {"payload/probe/./x", false},
        {"payload/probex/a", false},        {"payload/probe/absent", false},
        {"payload/probe/", false},          {std::string("payload/probe/sample.dsl\0x", 26), false},
    };
    for (const auto& [path, ok] : cases) {
        auto e = expectation();
        e.source = path;
        EXPECT_EQ(check_canary_sources(e, m).has_value(), ok) << path;
    }
    auto e = expectation();
    e.attachments = {"payload/probe/sample.ann", "payload/probe/run.sh"};
    EXPECT_EQ(check_canary_sources(e, m).error().to_text(),
              "worker_canary_failed: Источник canary не объявлен в пакете");
}

}  // namespace
}  // namespace wordmere::contracts::wire
