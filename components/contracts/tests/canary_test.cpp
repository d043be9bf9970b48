/*
 * Tests the canary description in three stages: reading it from JSON, checking its limits, and
 * checking its sources against the manifest. The limit and source tests start from the shared
 * fixture and change one thing at a time, so a refusal points at that change.
 */
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "canary_fixture.hpp"
#include "test_support.hpp"
#include "wordmere/contracts/wire/canary.hpp"

namespace wordmere::contracts::wire {
namespace {

using test::canary_expectation;
using test::canary_importer;
using test::sha256_hex;
using test::TempDir;
using test::write_file;

json::Read<CanaryExpectation> parse(std::string_view text) {
    return json::from_text<CanaryExpectation>(text);
}

TEST(CanaryJson, ReadsTheDescription) {
    // The text leaves out attachments, repeats the key "b" and adds an unknown member. The first
    // must give an empty list, the later "b" must win, and the last must be ignored.
    const auto e = parse(
        R"({"source":"payload/probe/sample.dsl","entries":2,"headwords":["кот"],"texts":["животное"],)"
        R"("resources":{"b":"1","a":"2","b":"3"},"x":[{}]})");
    ASSERT_TRUE(e.has_value()) << e.error().text();
    EXPECT_TRUE(e->attachments.empty());
    EXPECT_EQ(e->resources, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
    // Attachments may be absent but not null.
    EXPECT_EQ(
        parse(
            R"({"source":"s","attachments":null,"entries":1,"headwords":[],"texts":[],"resources":{}})")
            .error()
            .message,
        "invalid type: null, expected a sequence");
    // Missing fields are reported one at a time, in the order of the description.
    EXPECT_EQ(parse("{}").error().message, "missing field `source`");
    EXPECT_EQ(parse(R"({"source":"s"})").error().message, "missing field `entries`");
    // An array is read by position. Attachments may be missing, so the read fails at entries,
    // which has index 2; that is the length in the message, although the array holds one element.
    EXPECT_EQ(parse(R"(["payload/probe/a"])").error().message,
              "invalid length 2, expected struct CanaryExpectation with 6 elements");
    EXPECT_EQ(parse(R"({"source":"s","entries":-1,"headwords":[],"texts":[],"resources":{}})")
                  .error()
                  .message,
              "invalid value: integer `-1`, expected u64");
    // A whole number written as 1.0 is no integer. The two reads after it show that a repeated
    // field and a second value after the object are refused, unlike the repeated key inside
    // resources.
    EXPECT_FALSE(parse(R"({"source":"s","entries":1.0,"headwords":[],"texts":[],"resources":{}})"));
    EXPECT_FALSE(parse(
        R"({"source":"s","source":"t","entries":1,"headwords":[],"texts":[],"resources":{}})"));
    EXPECT_FALSE(
        parse(R"({"source":"s","entries":1,"headwords":[],"texts":[],"resources":{}} {})"));
}

TEST(CanaryLimits, BoundsOfTheDescription) {
    EXPECT_TRUE(check_canary_limits(canary_expectation()).has_value());
    std::string cyrillic;
    // The letter takes two bytes in UTF-8, so 2048 of them reach exactly 4096 bytes. The text with
    // one more "a" must fail, which shows that the limit counts bytes, not letters.
    for (int i = 0; i < 2048; ++i)
        cyrillic += "я";
    ASSERT_EQ(cyrillic.size(), 4096u);
    // Pairs an edit with whether the result should pass. Most limits are tried on both sides, such
    // as 1024 and 1025 entries or 32 and 33 attachments.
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
             // The resources are a map, so 129 different keys are needed to get 129 items.
             for (int i = 0; i < 129; ++i)
                 e.resources[std::to_string(i)] = "d";
         },
         false},
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // A fresh copy for each edit keeps one change from hiding the next.
        auto e = canary_expectation();
        edits[i].first(e);
        const auto r = check_canary_limits(e);
        EXPECT_EQ(r.has_value(), edits[i].second) << i;
        if (!r) {
            // All the limits share one message, so the index printed above is what tells the cases
            // apart.
            EXPECT_EQ(r.error().to_text(),
                      "worker_canary_failed: Описание canary превысило пределы");
        }
    }
}

TEST(CanarySources, MustBeListedDataFilesUnderTheProbeFolder) {
    const auto m = canary_importer();
    // The fixture lists run.sh as executable and also lists both dotted paths, so being listed is
    // not enough. "payload/probex/a" shares the letters of the folder name but not the folder. The
    // last case needs its explicit length of 26: built from the bare literal, the string would end
    // at the NUL and become the valid path.
    const std::pair<std::string, bool> cases[] = {
        {"payload/probe/sample.dsl", true}, {"payload/probe/run.sh", false},
        {"payload/probe/../x", false},      {"payload/probe/./x", false},
        {"payload/probex/a", false},        {"payload/probe/absent", false},
        {"payload/probe/", false},          {std::string("payload/probe/sample.dsl\0x", 26), false},
    };
    for (const auto& [path, ok] : cases) {
        auto e = canary_expectation();
        e.source = path;
        EXPECT_EQ(check_canary_sources(e, m).has_value(), ok) << path;
    }
    auto e = canary_expectation();
    // The first attachment is valid and the second is executable, so the check has to go past the
    // first one and cover attachments as well as the source.
    e.attachments = {"payload/probe/sample.ann", "payload/probe/run.sh"};
    EXPECT_EQ(check_canary_sources(e, m).error().to_text(),
              "worker_canary_failed: Источник canary не объявлен в пакете");
}

}  // namespace
}  // namespace wordmere::contracts::wire
