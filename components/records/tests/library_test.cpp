/*
 * Reads the library's request records and writes its answer records, comparing both against
 * literal JSON. Requests are tried in object and array form, with limits, defaults and exact error
 * messages. Answers are written in two ways: directly, with members in the record's own order, and
 * through a JSON value, with members sorted by name. Adding, renaming or reordering a member of an
 * answer therefore changes the expected strings here.
 */
#include "test_support.hpp"

namespace wordmere::records {
namespace {

using testing::read_failure;
using testing::read_ok;
using testing::text_of;
using testing::value_text_of;

TEST(LibraryRequests, PageRequest) {
    // An absent cursor, a null one and a null first array element all mean "start from the
    // beginning". In the array form the cursor comes before the limit.
    EXPECT_FALSE(read_ok<PageRequest>(R"({"limit":20})").after.has_value());
    EXPECT_EQ(read_ok<PageRequest>(R"({"limit":20,"after":null})"), (PageRequest{{}, 20}));
    EXPECT_EQ(read_ok<PageRequest>(R"([null,20])"), (PageRequest{{}, 20}));
    EXPECT_EQ(read_ok<PageRequest>(R"(["d1",0])"), (PageRequest{"d1", 0}));
    // Reading does not restrict the limit, so 500 is kept as sent. Unknown members are skipped
    // whole, even when their value is nested.
    EXPECT_EQ(read_ok<PageRequest>(R"({"limit":500,"note":[{"x":[1]}]})").limit, 500u);
    // 4294967296 is 2^32, one more than a u32 can hold. 10.0 is refused although it is a whole
    // number, because the token is a floating-point one. For [20] the wrong type of the first
    // element is reported before the missing second one.
    const std::pair<const char*, const char*> failures[] = {
        {R"({"after":"x"})", "missing field `limit`"},
        {R"({"limit":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"limit":2.5})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"limit":10.0})", "invalid type: floating point `10.0`, expected u32"},
        {R"({"limit":null})", "invalid type: null, expected u32"},
        {R"({"limit":"5"})", R"(invalid type: string "5", expected u32)"},
        {R"([null])", "invalid length 1, expected struct PageRequest with 2 elements"},
        {R"([20])", "invalid type: integer `20`, expected a string"},
        {R"([null,1,2])", "invalid length 3, expected fewer elements in array"},
        {R"("x")", R"(invalid type: string "x", expected struct PageRequest)"},
    };
    for (const auto& [text, message] : failures) {
        EXPECT_EQ(read_failure<PageRequest>(text), message) << text;
    }
    // Clamping is a step of its own after reading and pulls the limit into 1 to 100: 0 becomes 1,
    // 57 stays and 500 becomes 100.
    EXPECT_EQ(clamp_page_limit(0), 1u);
    EXPECT_EQ(clamp_page_limit(57), 57u);
    EXPECT_EQ(clamp_page_limit(500), 100u);
}

TEST(LibraryRequests, TheOtherSix) {
    EXPECT_FALSE(read_ok<Page>(R"({})").after.has_value());
    // A null cursor must still take its place in the array: [null] is read, while the empty array
    // is refused in the failures below.
    EXPECT_FALSE(read_ok<Page>(R"([null])").after.has_value());
    EXPECT_EQ(read_ok<GroupRequest>(R"({"group_id":"g","title":"T","dictionary_ids":[]})"),
              (GroupRequest{"g", "T", {}}));
    // Order and repeats in the ID list survive reading; the reader neither sorts nor removes
    // duplicates.
    EXPECT_EQ(read_ok<GroupRequest>(R"(["g","T",["b","a","b"]])").dictionary_ids,
              (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(read_ok<EditDictionary>(R"({"id":"d","title":"T","description":""})").description,
              "");
    // 18446744073709551615 is 2^64 - 1, the largest u64. A path through a double or a signed
    // integer would not bring it back exactly.
    EXPECT_EQ(read_ok<DiagnosticRequest>(R"(["j",18446744073709551615])").offset,
              18446744073709551615u);
    EXPECT_TRUE(read_ok<FavoriteDictionary>(R"({"id":"d","enabled":true})").enabled);
    EXPECT_EQ(read_ok<DictionaryDetails>(R"(["d","v"])"), (DictionaryDetails{"d", "v"}));

    // The rows use different record types, so the reader runs while the table is being built and
    // the pairs hold finished messages rather than input text.
    const std::pair<std::string, std::string> failures[] = {
        {read_failure<Page>("[]"), "invalid length 0, expected struct Page with 1 element"},
        {read_failure<Page>(R"([null,1])"), "invalid length 2, expected fewer elements in array"},
        {read_failure<GroupRequest>(R"({"group_id":"g","title":"T","dictionary_ids":["a",1]})"),
         "invalid type: integer `1`, expected a string"},
        {read_failure<GroupRequest>(R"({"group_id":null,"title":"T","dictionary_ids":[]})"),
         "invalid type: null, expected a string"},
        // Two bad members: the one whose name sorts first is reported.
        {read_failure<GroupRequest>(R"({"title":5,"group_id":true,"dictionary_ids":[]})"),
         "invalid type: boolean `true`, expected a string"},
        {read_failure<GroupRequest>(R"({"title":"T"})"), "missing field `group_id`"},
        {read_failure<EditDictionary>(R"({"id":"d","title":"T"})"), "missing field `description`"},
        {read_failure<DiagnosticRequest>(R"({"id":"j","offset":"5"})"),
         R"(invalid type: string "5", expected u64)"},
        {read_failure<DiagnosticRequest>(R"(["j"])"),
         "invalid length 1, expected struct DiagnosticRequest with 2 elements"},
        {read_failure<DiagnosticRequest>(R"(["j",1,2])"),
         "invalid length 3, expected fewer elements in array"},
        {read_failure<FavoriteDictionary>(R"({"id":"d","enabled":1})"),
         "invalid type: integer `1`, expected a boolean"},
        {read_failure<DictionaryDetails>(R"("x")"),
         R"(invalid type: string "x", expected struct DictionaryDetails)"},
        {read_failure<EditDictionary>(R"([])"),
         "invalid length 0, expected struct EditDictionary with 3 elements"},
        {read_failure<FavoriteDictionary>(R"(null)"),
         "invalid type: null, expected struct FavoriteDictionary"},
    };
    for (const auto& [got, want] : failures)
        EXPECT_EQ(got, want);
}

// Sets only the three identifiers, so everything else in the output of an untouched snapshot shows
// the defaults of the record: an import job, sequence 1, queued, counted in entries. Changing a
// default breaks the texts expected below.
JobSnapshot sample_snapshot() {
    JobSnapshot s;
    s.job_id = "j1";
    s.dictionary_id = "d";
    s.dictionary_version = "v";
    return s;
}

TEST(LibraryAnswers, DictionaryPageBothForms) {
    DictionaryPage page;
    page.catalog_revision = 7;
    // Empty lists are written as [] and an absent cursor as null; no member is left out.
    EXPECT_EQ(text_of(page), R"({"items":[],"next_cursor":null,"groups":[],"catalog_revision":7})");
    EXPECT_EQ(value_text_of(page),
              R"({"catalog_revision":7,"groups":[],"items":[],"next_cursor":null})");

    // The quote in the title checks escaping: it must appear as \" in the output. The flags true,
    // false, true keep headwords_ready and fulltext_ready from being swapped unnoticed.
    page.items.push_back({"d", "v", "Т\"", "ready", true, false, true});
    page.groups.push_back({"g", "G", {"d"}});
    page.next_cursor = "d";
    EXPECT_EQ(text_of(page),
              R"({"items":[{"dictionary_id":"d","dictionary_version":"v","title":"Т\"",)"
              R"("status":"ready","headwords_ready":true,"fulltext_ready":false,"favorite":true}],)"
              R"("next_cursor":"d","groups":[{"group_id":"g","title":"G","dictionary_ids":["d"]}],)"
              R"("catalog_revision":7})");
}

TEST(LibraryAnswers, JobRecords) {
    auto s = sample_snapshot();
    EXPECT_EQ(text_of(s),
              R"({"api_version":1,"job_id":"j1","kind":"import","sequence":1,"stage":"queued",)"
              R"("completed":0,"total":null,"unit":"entries","dictionary_id":"d",)"
              R"("dictionary_version":"v","cancel_requested":false,"diagnostics":[],)"
              R"("diagnostic_count":0,"error":null})");
    s.kind = JobKind::rebuild_search;
    s.stage = JobStage::active_fts_pending;
    s.unit = JobUnit::bytes;
    s.total = 9;
    s.diagnostics.push_back({"c", "m", std::nullopt, std::nullopt});
    s.error = AppError::make("failed_x", "М");
    // The job ID is set on the error separately from its code and message. The details were not
    // set and are written as null.
    s.error->job_id = "j1";
    EXPECT_EQ(value_text_of(s),
              R"({"api_version":1,"cancel_requested":false,"completed":0,"diagnostic_count":0,)"
              R"("diagnostics":[{"code":"c","message":"m","source_line":null,"source_name":null}],)"
              R"("dictionary_id":"d","dictionary_version":"v","error":{"code":"failed_x",)"
              R"("details":null,"job_id":"j1","message":"М","retryable":false},"job_id":"j1",)"
              R"("kind":"rebuild_search","sequence":1,"stage":"active_fts_pending","total":9,)"
              R"("unit":"bytes"})");

    JobPage page;
    page.items.push_back(sample_snapshot());
    // Only the two ends are compared, because the snapshot in between is already covered in full
    // above.
    EXPECT_TRUE(text_of(page).starts_with(R"({"items":[{"api_version":1,"job_id":"j1",)"));
    EXPECT_TRUE(text_of(page).ends_with(R"("error":null}],"next_cursor":null})"));

    // An event takes over the progress and error of the snapshot but leaves out its kind,
    // dictionary and cancel flag. With no diagnostic passed in, that member is null.
    auto event = JobEvent::from_snapshot(sample_snapshot());
    EXPECT_EQ(text_of(event),
              R"({"api_version":1,"job_id":"j1","sequence":1,"stage":"queued","completed":0,)"
              R"("total":null,"unit":"entries","diagnostic":null,"error":null})");
    // The diagnostic in the event is the one passed here, not the one stored in the snapshot: the
    // output names a.dsl and 3, while the stored one has neither source name nor line.
    event = JobEvent::from_snapshot(s, ImportDiagnostic{"c", "m", "a.dsl", 3});
    EXPECT_EQ(text_of(event),
              R"({"api_version":1,"job_id":"j1","sequence":1,"stage":"active_fts_pending",)"
              R"("completed":0,"total":9,"unit":"bytes","diagnostic":{"code":"c","message":"m",)"
              R"("source_name":"a.dsl","source_line":3},"error":{"code":"failed_x","message":"М",)"
              R"("retryable":false,"job_id":"j1","details":null}})");
}

TEST(LibraryAnswers, DiagnosticsAndCleanup) {
    JobDiagnosticPage page;
    page.items.push_back({"c", "m", std::nullopt, std::nullopt});
    EXPECT_EQ(value_text_of(page),
              R"({"items":[{"code":"c","message":"m","source_line":null,"source_name":null}],)"
              R"("next_offset":null})");
    page.next_offset = 51;
    EXPECT_EQ(json::to_value(page)["next_offset"], 51);

    // The two numbers are warnings and then omitted, as the output shows with 2 and 0.
    JobDiagnosticSummary summary{"j", 2, 0, std::nullopt, true};
    EXPECT_EQ(value_text_of(summary),
              R"({"error":null,"job_id":"j","omitted":0,"retryable":true,"warnings":2})");

    // Four different numbers make any mix-up between the counters visible in the output.
    CleanupReport report{1, 2, 3, 4};
    EXPECT_EQ(text_of(report),
              R"({"removed_versions":1,"removed_generations":2,"removed_staging":3,)"
              R"("leased_versions":4})");
    EXPECT_EQ(value_text_of(report),
              R"({"leased_versions":4,"removed_generations":2,"removed_staging":3,)"
              R"("removed_versions":1})");
}

TEST(LibraryAnswers, EnumerationSpellings) {
    // The position in this list must equal the numeric value of the enumerator, because the loop
    // below casts the index to a stage. Inserting or moving a stage means changing the list in the
    // same place.
    const char* stages[] = {"queued",
                            "preparing",
                            "building_package",
                            "package_verified",
                            "package_published",
                            "indexing_headwords",
                            "headwords_verified",
                            "activating",
                            "active_fts_pending",
                            "indexing_fts",
                            "ready",
                            "cancelled",
                            "failed",
                            "interrupted"};
    // The bound is written out, so a stage added at the end is not checked until both the list and
    // this number grow.
    for (int i = 0; i < 14; ++i) {
        const auto stage = static_cast<JobStage>(i);
        EXPECT_EQ(to_string(stage), stages[i]);
        // The final stages are the last four, from "ready" at 10 to "interrupted" at 13.
        // "active_fts_pending" at 8 still counts as running, so the order of the enumeration
        // carries meaning.
        EXPECT_EQ(is_final_stage(stage), i >= 10);
    }
}

}  // namespace
}  // namespace wordmere::records
