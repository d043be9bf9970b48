/*
 * Checks how the core update's state record is read, written, loaded and saved. receipt_value
 * builds one complete valid record; the tests alter it, turn it into text and pass that to
 * read_core_state, or to load_core_state through a file named active.json. Writing is checked by
 * reading back and by comparing text, since the place of the first and last members is part of the
 * form. Damaged records give invalid_data, while a file that is too large has a code of its own.
 */
#include "wordmere/update/state_file.hpp"

#include <gtest/gtest.h>

#include "update_test_support.hpp"
#include "wordmere/model/codes/update.hpp"

namespace wordmere::update {
namespace {

namespace code = model::code;
using json::Value;

// A record in the form the state file holds, as a JSON value to mutate.
Value receipt_value() {
    // Each build id repeats the version given beside it, as zuno/0.4.20/ does with
    // previous_version 0.4.20, and module_set is keyed by the same id its entry holds.
    Value plan = {{"previous_build_id", "zuno/0.4.20/" + std::string(40, 'a')},
                  {"next_build_id", "zuno/0.5.0/" + std::string(40, 'b')},
                  {"previous_version", "0.4.20"},
                  {"next_version", "0.5.0"},
                  {"registry_revision", 3},
                  {"module_set",
                   {{"xq.reader",
                     {{"id", "xq.reader"},
                      {"version", "1.0.0"},
                      {"target", "any"},
                      {"archive_sha256", std::string(64, 'd')}}}}},
                  {"download_bytes", 10}};
    // created_unix_seconds is a string here, unlike the schema versions beside it, which are JSON
    // numbers.
    Value receipt_file = {{"backup_id", "b1"},          {"created_unix_seconds", "1767225600"},
                          {"core_version", "0.4.20"},   {"library_schema", 2},
                          {"user_schema", 1},           {"files", Value::array()},
                          {"packages", Value::array()}, {"modules", Value::array()}};
    return {{"id", "u1"},
            {"state", "prepared"},
            {"plan", plan},
            {"next", {{"bytes", {1, 2}}, {"signature", {3}}}},
            {"previous", {{"bytes", {4}}, {"signature", {5}}}},
            {"backup", {{"encoding", "unix_bytes"}, {"value", "L3RtcC9i"}}},
            {"backup_receipt", receipt_file},
            {"error", nullptr}};
}

TEST(StateFile, RoundTripDropsUnknownMembersAndWritesErrorNull) {
    Value v = receipt_value();
    // A missing error is read as none, yet the writer puts it back as null, so the written text
    // need not equal the text that was read.
    v.erase("error");
    v["extra"] = {1, 2};
    const auto read = read_core_state(json::to_text(v));
    ASSERT_TRUE(read) << read.error().to_text();
    EXPECT_EQ(read->error, std::nullopt);
    EXPECT_EQ(read->plan.module_set.size(), 1u);
    EXPECT_EQ(read->next.bytes, std::string("\x01\x02"));
    const auto written = write_core_state(*read);
    EXPECT_EQ(written.find("extra"), std::string::npos);
    EXPECT_TRUE(written.starts_with(R"({"id":"u1","state":"prepared","plan":{)"));
    EXPECT_TRUE(written.ends_with(R"(,"error":null})")) << written;
    EXPECT_EQ(read_core_state(written).value(), *read);
    EXPECT_TRUE(read_core_state(written + " \n"));
}

TEST(StateFile, DamagedRecordsAreInvalidData) {
    const std::string good = json::to_text(receipt_value());
    // substr(1) cuts the opening brace and the literal supplies a new one, so the record's own id
    // becomes the second. The text is joined by hand because a JSON object value holds a name only
    // once.
    std::vector<std::pair<const char*, std::string>> cases = {
        {"id twice", R"({"id":"x",)" + good.substr(1)},
        {"a second value after it", good + "{}"},
        {"an array", "[" + good + "]"},
    };
    // Every call starts from a new valid record, so one case's damage never reaches the next.
    const auto mutated = [](auto f) {
        Value v = receipt_value();
        f(v);
        return json::to_text(v);
    };
    cases.emplace_back("no backup_receipt", mutated([](Value& v) { v.erase("backup_receipt"); }));
    cases.emplace_back("backup as a plain path",
                       mutated([](Value& v) { v["backup"] = "/tmp/backup"; }));
    cases.emplace_back("bytes as base64", mutated([](Value& v) { v["next"]["bytes"] = "AQI="; }));
    cases.emplace_back("negative revision",
                       mutated([](Value& v) { v["plan"]["registry_revision"] = -1; }));
    // download_bytes has to be present, unlike error, whose absence is accepted.
    cases.emplace_back("plan member missing",
                       mutated([](Value& v) { v["plan"].erase("download_bytes"); }));
    for (const auto& [name, text] : cases) {
        const auto got = read_core_state(text);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().code, code::invalid_data) << name;
    }
    // A state that is no state name stays as it is.
    const auto odd = read_core_state(mutated([](Value& v) { v["state"] = "Booting"; }));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->state, "Booting");
}

TEST(StateFile, LoadingHonoursTheSizeLimitAndAMissingFile) {
    storage::testing::TempFolder folder;
    auto none = load_core_state(folder / "core-recovery");
    // The result is a success holding an empty optional: a missing file means there is no record,
    // not a failure.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    std::string text = json::to_text(receipt_value());
    // Trailing spaces keep the JSON valid, so size alone decides: exactly kMaxStateFileBytes loads
    // and one byte more fails. The record must be shorter than the limit, or the unsigned
    // subtraction wraps.
    text.append(kMaxStateFileBytes - text.size(), ' ');
    testing::write_file(folder / "active.json", text);
    auto at_limit = load_core_state(folder.path());
    ASSERT_TRUE(at_limit) << at_limit.error().to_text();
    EXPECT_TRUE(*at_limit);

    testing::write_file(folder / "active.json", text + " ");
    auto over = load_core_state(folder.path());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, code::core_file_oversize);
}

TEST(StateFile, SavingReplacesTheWholeFile) {
    storage::testing::TempFolder folder;
    auto receipt = read_core_state(json::to_text(receipt_value())).value();
    receipt.state = "booting";
    ASSERT_TRUE(save_core_state(folder.path(), receipt));
    EXPECT_EQ(testing::read_file(folder / "active.json"), write_core_state(receipt));
    // Nothing of the temporary folder is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);

    // The folder `missing` does not exist and is not made for the write, which therefore fails.
    const auto failed = write_core_receipt_file(folder / "missing" / "active.json", "{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, code::core_receipt_write_failed);
}

}  // namespace
}  // namespace wordmere::update
