/*
 * Pins down the JSON form of the backup receipt and the restore journal. A sample receipt is
 * written and compared as exact text, then altered one place at a time to show which deviations
 * the reader refuses and which it accepts. The journal gets the same treatment in its compact
 * form.
 */
#include "wordmere/profile/records.hpp"

#include <gtest/gtest.h>

#include "wordmere/model/error_codes.hpp"

namespace wordmere::profile {
namespace {

namespace code = model::code;

// Fixed values, so the JSON text can be predicted byte for byte. Packages and modules stay empty
// to cover how empty lists are written.
ProfileBackupReceipt sample() {
    ProfileBackupReceipt r;
    r.backup_id = "0b6c2f3e-1d2a-4c5b-8e9f-0a1b2c3d4e5f";
    r.created_unix_seconds = "1767000000";
    r.core_version = "0.4.20";
    r.library_schema = 2;
    r.user_schema = 1;
    r.files.push_back(
        ProfileBackupFile{NativePathV1::from_path("library.sqlite"), 4096, std::string(64, 'a')});
    return r;
}

TEST(ReceiptJson, PrettyLayout) {
    // Member order, two-space indents and "[]" for empty lists are all part of the comparison, so
    // reordering the receipt's members breaks this test.
    const std::string expected = R"({
  "backup_id": "0b6c2f3e-1d2a-4c5b-8e9f-0a1b2c3d4e5f",
  "created_unix_seconds": "1767000000",
  "core_version": "0.4.20",
  "library_schema": 2,
  "user_schema": 1,
  "files": [
    {
      "relative_path": {
        "encoding": "unix_bytes",
        "value": "bGlicmFyeS5zcWxpdGU="
      },
      "bytes": 4096,
      "sha256": ")" + std::string(64, 'a') +
                                 R"("
    }
  ],
  "packages": [],
  "modules": []
})";
    EXPECT_EQ(receipt_to_json(sample()), expected);
    EXPECT_EQ(receipt_from_json(expected).value(), sample());
}

TEST(ReceiptJson, StrictReading) {
    const std::string good = receipt_to_json(sample());
    // Works on a fresh copy of the good text and changes the first match only, so each case
    // differs from a valid receipt in one place. The check on the position catches a pattern that
    // no longer occurs.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // 4294967296 is 2^32, one more than an unsigned 32-bit value can hold. 2.0 is refused although
    // it is a whole number, and both a repeated member and an absent one are errors.
    const Case refused[] = {
        {"time as a number", replaced(R"("1767000000")", "1767000000")},
        {"schema too wide", replaced(R"("library_schema": 2)", R"("library_schema": 4294967296)")},
        {"negative schema", replaced(R"("library_schema": 2)", R"("library_schema": -1)")},
        {"fraction", replaced(R"("library_schema": 2)", R"("library_schema": 2.0)")},
        {"files twice", replaced(R"("packages": [])", R"("files": [], "packages": [])")},
        {"no modules", replaced(",\n  \"modules\": []", "")},
        {"foreign encoding", replaced(R"("unix_bytes")", R"("utf8")")},
        {"second value", good + " {}"},
        {"trailing text", good + "x"},
    };
    for (const auto& c : refused) {
        const auto r = receipt_from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().code, code::invalid_data) << c.name;
        // The message is the same for every cause, so the case name is what tells failures apart.
        EXPECT_EQ(r.error().message, model::message::invalid_data);
    }
    // Unknown members are skipped with whatever they contain, so receipts with additions stay
    // readable. Schema 0 is valid because it stands for a catalog that did not exist. The other
    // path encoding can be read here, since reading does not turn it into a path.
    const std::string accepted[] = {
        replaced(R"("core_version")", R"("from_newer_core": [1, {"x": null}], "core_version")"),
        replaced(R"("library_schema": 2)", R"("library_schema": 0)"),
        replaced(R"("unix_bytes")", R"("windows_utf16")"),
        good + "\n\r\n\t ",
    };
    for (const auto& text : accepted) {
        EXPECT_TRUE(receipt_from_json(text).has_value()) << text;
    }
    // A file record as an array, in member order.
    const std::string array_form =
        R"({"backup_id":"0b6c2f3e-1d2a-4c5b-8e9f-0a1b2c3d4e5f","created_unix_seconds":)"
        R"("1767000000","core_version":"0.4.20","library_schema":2,"user_schema":1,"files":)"
        R"([[{"encoding":"unix_bytes","value":"bGlicmFyeS5zcWxpdGU="},4096,")" +
        std::string(64, 'a') + R"("]],"packages":[],"modules":[]})";
    // Only the file record is positional; the receipt and the path inside the record remain
    // objects. Both forms must read to an equal value.
    EXPECT_EQ(receipt_from_json(array_form).value(), sample());
}

TEST(JournalJson, CompactAndStrict) {
    const RestoreJournal journal{NativePathV1::from_path("/w/.wordmere-restore-x"),
                                 NativePathV1::from_path("/w/wordmere-preserved-x")};
    const std::string text = journal_to_json(journal);
    // The journal has no spaces or line breaks at all, unlike the indented receipt.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    EXPECT_TRUE(text.starts_with(R"({"staged":{"encoding":"unix_bytes","value":")"));
    EXPECT_EQ(journal_from_json(text + "\n\n").value(), journal);
    // Line breaks after the value are accepted, but a second value or a stray comma is not.
    EXPECT_EQ(journal_from_json(text + text).error().code, code::invalid_data);
    EXPECT_EQ(journal_from_json(text + ",").error().code, code::invalid_data);
}

}  // namespace
}  // namespace wordmere::profile
