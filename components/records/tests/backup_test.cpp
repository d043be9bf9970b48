/*
 * Tests backup receipts and the helpers that write them as members of larger answers. Receipts go
 * to text and back and must compare equal, first with empty lists and then with one element in
 * each. Broken input must give the exact error message, and the member writers are checked on a
 * writer with an object already open.
 */
#include "wordmere/records/backup.hpp"
#include "test_support.hpp"

namespace wordmere::records {
namespace {

// Stands in for the core update's recovery state.
struct Recovery {
    std::string state;
    // Defined as a friend inside the struct, this function is found by argument-dependent lookup
    // through the template argument of json::of.
    friend auto describe(json::of<Recovery>) {
        return json::record("Recovery", json::required("state", &Recovery::state));
    }
};

// The shared baseline of these tests. The creation time is a string, and the three lists are
// empty, so a test can fill in what it needs.
ProfileBackupReceipt empty_receipt() {
    return ProfileBackupReceipt{"b1", "1767225600", "0.4.20", 2, 1, {}, {}, {}};
}

TEST(BackupReceipt, TextRoundTrip) {
    const auto text = to_app_json(empty_receipt());
    EXPECT_EQ(text,
              R"({"backup_id":"b1","created_unix_seconds":"1767225600","core_version":"0.4.20",)"
              R"("library_schema":2,"user_schema":1,"files":[],"packages":[],"modules":[]})");
    EXPECT_EQ(*receipt_from_app_json(text), empty_receipt());

    // One element in each list makes the round trip cover the nested types as well.
    auto full = empty_receipt();
    full.files.push_back({NativePathV1::from_path("library.sqlite"), 4096, "ab"});
    full.packages.push_back({"d", "v"});
    full.modules.push_back(*json::from_value<contracts::ModuleRef>(
        Json::parse(R"({"id":"a.b","version":"1.0.0","target":"t","archive_sha256":"s"})")));
    const auto full_text = to_app_json(full);
    // The match stops at the opening of the encoded path, so the test pins the encoding's name and
    // leaves the encoded value to the round trip.
    EXPECT_NE(full_text.find(R"("files":[{"relative_path":{"encoding":"unix_bytes","value":)"),
              std::string::npos);
    EXPECT_EQ(*receipt_from_app_json(full_text), full);

    // Members in another order, with one more, read the same.
    const auto reordered = receipt_from_app_json(
        R"({"modules":[],"packages":[],"files":[],"user_schema":1,"library_schema":2,"x":{"y":[]},)"
        R"("core_version":"0.4.20","created_unix_seconds":"1767225600","backup_id":"b1"})");
    ASSERT_TRUE(reordered.has_value()) << reordered.error().text();
    EXPECT_EQ(*reordered, empty_receipt());
}

TEST(BackupReceipt, ReadingFailures) {
    // The same digits as in the baseline, but without quotes: a number is not converted to a
    // string. The error also carries its position in the text.
    const auto number = receipt_from_app_json(
        R"({"backup_id":"b1","created_unix_seconds":1767225600,"core_version":"0.4.20",)"
        R"("library_schema":2,"user_schema":1,"files":[],"packages":[],"modules":[]})");
    ASSERT_FALSE(number.has_value());
    EXPECT_EQ(number.error().message, "invalid type: integer `1767225600`, expected a string");
    EXPECT_TRUE(number.error().position.has_value());

    // The first element is complete, yet the list fails as a whole because the second lacks its
    // version.
    const auto packages = package_refs_from_app_json(
        R"([{"dictionary_id":"a","dictionary_version":"1"},{"dictionary_id":"b"}])");
    ASSERT_FALSE(packages.has_value());
    EXPECT_EQ(packages.error().message, "missing field `dictionary_version`");
    EXPECT_EQ(package_refs_from_app_json(R"({})").error().message,
              "invalid type: map, expected a sequence");

    // This input holds two faults, a plain string as the path in the first element and a repeated
    // "bytes" in the second. The first one met is reported, so the duplicate gets an input of its
    // own below.
    const auto files = backup_files_from_app_json(
        R"([["library.sqlite",1,"x"],{"relative_path":{"encoding":"unix_bytes","value":"YQ=="},"bytes":1,"sha256":"x","bytes":2}])");
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(
        files.error().message,
        R"(invalid type: string "library.sqlite", expected adjacently tagged enum NativePathV1)");
    const auto twice = backup_files_from_app_json(
        R"([{"relative_path":{"encoding":"unix_bytes","value":"YQ=="},"bytes":1,"sha256":"x","bytes":2}])");
    EXPECT_EQ(twice.error().message, "duplicate field `bytes`");
}

// Positions follow the order of the members in the text. The receipt has eight, numbered 0 to 7,
// so an unknown name gives 8.
TEST(BackupReceipt, MemberPositionsAndWriters) {
    EXPECT_EQ(ProfileBackupReceipt::json_field("backup_id"), 0u);
    EXPECT_EQ(ProfileBackupReceipt::json_field("modules"), 7u);
    EXPECT_EQ(ProfileBackupReceipt::json_field("extra"), 8u);

    std::string out;
    json::Writer w(out);
    // The helpers write a key and a value and open no object themselves, so the test does it
    // around them.
    w.begin_object();
    write_backup_json_field(w, NativePathV1::from_path("/b"));
    // Recovery and receipt are each written twice, empty and then filled, to show both forms in
    // one text. The writer lets the repeated keys through.
    write_recovery_json_field(w, std::optional<Recovery>{});
    write_recovery_json_field(w, std::optional<Recovery>(Recovery{"pending"}));
    write_receipt_json_field(w, std::nullopt);
    write_receipt_json_field(w, ModuleOperationRef{"op", 3});
    w.end_object();
    EXPECT_EQ(out,
              R"({"backup":{"encoding":"unix_bytes","value":"L2I="},"recovery":null,)"
              R"("recovery":{"state":"pending"},"receipt":null,"receipt":{"operation_id":"op",)"
              R"("revision":3}})");
    out.clear();
    // A new writer starts on the emptied string, so nothing of the first object's state carries
    // over.
    json::Writer w2(out);
    w2.begin_object();
    write_backup_receipt_json_field(w2, empty_receipt());
    w2.end_object();
    EXPECT_TRUE(out.starts_with(R"({"backup_receipt":{"backup_id":"b1",)"));
}

}  // namespace
}  // namespace wordmere::records
