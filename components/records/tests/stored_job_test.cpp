/*
 * Checks how an import or rebuild job is stored as JSON and read back, and how its file paths are
 * converted and moved. Most reader tests take one valid job text, edit a single member through
 * job_with and compare the outcome by exact message. The writer always gives the full set of
 * members, paths in encoded form, and the reader accepts that output as well as looser forms with
 * plain paths and arrays. Conversion of path lists and rebasing to another folder are tested apart
 * from the reader.
 */
#include "wordmere/records/stored_job.hpp"
#include "test_support.hpp"

namespace wordmere::records {
namespace {

using testing::parse;

// The twelve snapshot members a stored job must have. total and error are optional and left out.
constexpr const char* kSnapshot =
    R"("api_version":1,"job_id":"j1","kind":"import","sequence":1,"stage":"queued","completed":0,)"
    R"("unit":"entries","dictionary_id":"d","dictionary_version":"v","cancel_requested":false,)"
    R"("diagnostics":[],"diagnostic_count":0)";
// The job's own required members, written at the same level as the snapshot's. import_binding,
// base_version and generation may be absent.
constexpr const char* kOwn =
    R"("source":null,"options":{"encoding":"auto"},"sources":[],"package_verified":false,)"
    R"("published":false,"headwords_verified":false)";

// Makes a valid job text with one edit: the first occurrence of replace_from is replaced, and
// extra goes in before the closing brace. To remove a member, pass its text with the comma behind
// it and an empty replacement.
std::string job_with(std::string_view replace_from, std::string_view replacement,
                     std::string_view extra = "") {
    std::string s = std::string("{") + kSnapshot + "," + kOwn + "}";
    if (!replace_from.empty()) {
        const auto at = s.find(replace_from);
        EXPECT_NE(at, std::string::npos) << replace_from;
        // The text to replace must occur in the job, since replace throws on a position past the
        // end.
        s.replace(at, replace_from.size(), replacement);
    }
    if (!extra.empty()) s.insert(s.size() - 1, std::string(",") + std::string(extra));
    return s;
}

// Success is given as "<ok>", so that one table can hold accepted and refused texts side by side.
std::string failure(std::string_view text) {
    const auto job = StoredJob::from_json_value(parse(text));
    return job ? "<ok>" : job.error().message;
}

// On failure the test is marked as failed and goes on with a default job, so the caller needs no
// check of its own.
StoredJob read(std::string_view text) {
    auto job = StoredJob::from_json_value(parse(text));
    EXPECT_TRUE(job.has_value()) << text << ": " << (job ? "" : job.error().message);
    return job ? std::move(*job) : StoredJob{};
}

TEST(StoredJobWriter, NewJobsListTheirMembersInByteOrder) {
    // Kind, stage, unit, sequence and the flags are not set here, so the expected text also fixes
    // their defaults.
    StoredJob import;
    import.import_binding = ModuleBinding{
        *json::from_value<contracts::ModuleRef>(
            parse(R"({"id":"xq.import.dsl","version":"1.0.0","target":"t","archive_sha256":"s"})")),
        1, 1};
    import.snapshot.job_id = "j1";
    import.snapshot.dictionary_id = "d";
    import.snapshot.dictionary_version = "v";
    import.source =
        StoredSource{"/w/staging/j1/input/a.dsl", {}, "/w/staging/j1/scratch", std::nullopt};
    import.sources.push_back({"/w/staging/j1/input/a.dsl", "ab", 10});
    // Snapshot members and own members are merged into one sorted object. Absent values such as
    // error, total and generation are written as null, but archive_member inside source is left
    // out when it is absent.
    EXPECT_EQ(
        json::to_text(import.to_json_value()),
        R"({"api_version":1,"base_version":null,"cancel_requested":false,"completed":0,)"
        R"("diagnostic_count":0,"diagnostics":[],"dictionary_id":"d","dictionary_version":"v",)"
        R"("error":null,"generation":null,"headwords_verified":false,"import_binding":{)"
        R"("binding_kind":"module","import_contract":1,"module_ref":{"archive_sha256":"s",)"
        R"("id":"xq.import.dsl","target":"t","version":"1.0.0"},"worker_protocol":1},)"
        R"("job_id":"j1","kind":"import","options":{"encoding":"auto"},"package_verified":false,)"
        R"("published":false,"sequence":1,"source":{"attachments":[],"main":{"encoding":)"
        R"("unix_bytes","value":"L3cvc3RhZ2luZy9qMS9pbnB1dC9hLmRzbA=="},"scratch_dir":{)"
        R"("encoding":"unix_bytes","value":"L3cvc3RhZ2luZy9qMS9zY3JhdGNo"}},"sources":[{"bytes":10,)"
        R"("path":{"encoding":"unix_bytes","value":"L3cvc3RhZ2luZy9qMS9pbnB1dC9hLmRzbA=="},)"
        R"("sha256":"ab"}],"stage":"queued","total":null,"unit":"entries"})");
    // Twelve snapshot members, six own ones and five optional ones written as null make 23.
    EXPECT_EQ(import.to_json_value().size(), 23u);

    // A rebuild has no source and no binding but writes the same members: null for those two,
    // defaults for the options, an empty list and an empty dictionary_id.
    StoredJob rebuild;
    rebuild.snapshot.job_id = "r1";
    rebuild.snapshot.kind = JobKind::rebuild_search;
    const auto v = rebuild.to_json_value();
    EXPECT_TRUE(v["import_binding"].is_null());
    EXPECT_TRUE(v["source"].is_null());
    EXPECT_EQ(v["options"].dump(), R"({"encoding":"auto"})");
    EXPECT_EQ(v["sources"].dump(), "[]");
    EXPECT_EQ(v["dictionary_id"], "");
}

TEST(StoredJobReader, ReadThenWriteKeepsWhatItNames) {
    // The paths are given as plain strings, and note and stage_hint are names the reader doesn't
    // know.
    const auto job = read(
        job_with(R"("source":null)",
                 R"("source":{"main":"/w/staging/j1/a.dsl","attachments":["/w/staging/j1/a.ann"],)"
                 R"("scratch_dir":"/w/staging/j1/s"})",
                 R"("note":1,"stage_hint":"x")"));
    ASSERT_TRUE(job.source.has_value());
    EXPECT_EQ(job.source->main, "/w/staging/j1/a.dsl");
    EXPECT_FALSE(job.source->archive_member.has_value());
    // Unknown members are gone after a write, and plain paths come out as objects with an
    // encoding.
    const auto v = job.to_json_value();
    EXPECT_FALSE(v.contains("note"));
    EXPECT_FALSE(v["source"].contains("archive_member"));
    EXPECT_EQ(v["source"]["attachments"][0]["encoding"], "unix_bytes");
    for (const char* member : {"import_binding", "total", "error", "base_version", "generation"}) {
        EXPECT_TRUE(v[member].is_null()) << member;
    }
    // Reading the written form must give an equal job, although its paths and null members look
    // different from the first text.
    const auto again = StoredJob::from_json_value(v);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, job);
}

TEST(StoredJobReader, OwnMembers) {
    // The job itself must be an object; only the parts inside it may be written as arrays.
    EXPECT_EQ(failure("[]"), "invalid type: sequence, expected struct StoredJob");
    EXPECT_EQ(failure(R"("{}")"), R"(invalid type: string "{}", expected struct StoredJob)");
    // source may be null but not missing. The comma belongs to the pattern so that the rest
    // remains valid JSON.
    EXPECT_EQ(failure(job_with(R"("source":null,)", "")), "missing field `source`");
    // A list must be a list and a flag a real boolean: null and the string "true" are both
    // refused.
    EXPECT_EQ(failure(job_with(R"("sources":[])", R"("sources":null)")),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(failure(job_with(R"("package_verified":false)", R"("package_verified":null)")),
              "invalid type: null, expected a boolean");
    EXPECT_EQ(failure(job_with(R"("published":false)", R"("published":"true")")),
              R"(invalid type: string "true", expected a boolean)");
    EXPECT_EQ(failure(job_with("", "", R"("base_version":5)")),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(read(job_with("", "", R"("generation":"g2")")).generation, "g2");

    // In the array form main, attachments and scratch_dir are needed and archive_member may be
    // left off; a fifth element is too many. A path is either a plain string or an object with
    // encoding and value. An object without value matches neither, while a well-formed path for
    // another platform gets the native path error.
    const std::pair<const char*, const char*> sources[] = {
        {R"(["/a",[],"/s"])", "<ok>"},
        {R"(["/a",[],"/s","dict.dsl"])", "<ok>"},
        {R"(["/a",[],"/s",null,1])", "invalid length 5, expected fewer elements in array"},
        {R"([])", "invalid length 0, expected struct StoredSource with 4 elements"},
        {R"({"main":"/a","attachments":null,"scratch_dir":"/s"})",
         "invalid type: null, expected a sequence"},
        {R"({"main":{"encoding":"unix_bytes"},"attachments":[],"scratch_dir":"/s"})",
         "data did not match any variant of untagged enum StoredPath"},
        {R"({"main":{"encoding":"windows_utf16","value":"QwA6AA=="},"attachments":[],"scratch_dir":"/s"})",
         "invalid_native_path: Нативный путь повреждён или принадлежит другой платформе"},
        // A plain path holding NUL would be cut short by every system call: refused.
        {"{\"main\":\"/w/staging/a\\u0000.dsl\",\"attachments\":[],\"scratch_dir\":\"/s\"}",
         "invalid_native_path: Нативный путь повреждён или принадлежит другой платформе"},
    };
    for (const auto& [source, message] : sources) {
        EXPECT_EQ(failure(job_with(R"("source":null)", std::string(R"("source":)") + source)),
                  message)
            << source;
    }
    // The fourth array element is archive_member, kept as plain text and not as a path.
    EXPECT_EQ(read(job_with(R"("source":null)", R"("source":["/a",[],"/s","dict.dsl"])"))
                  .source->archive_member,
              "dict.dsl");

    // The reader keeps equal fingerprints as two entries and doesn't check that the hash looks
    // like one.
    EXPECT_EQ(
        read(job_with(R"("sources":[])", R"("sources":[["/a","short",10],["/a","short",10]])"))
            .sources.size(),
        2u);
    // The array order is path, sha256, bytes, so swapping the last two is caught by their types.
    EXPECT_EQ(failure(job_with(R"("sources":[])", R"("sources":[["/a",10,"short"]])")),
              "invalid type: integer `10`, expected a string");
}

TEST(StoredJobReader, OptionsAndBinding) {
    // auto may stand as a bare string or as a map with null behind it, but manual carries the name
    // of an encoding and fails as a bare string. A map with two keys is refused even if both are
    // known. The options may also be an array with exactly one element.
    const std::pair<const char*, const char*> options[] = {
        {R"({"encoding":"auto"})", "<ok>"},
        {R"({"encoding":{"manual":"windows-1251"}})", "<ok>"},
        {R"({"encoding":{"auto":null}})", "<ok>"},
        {R"(["auto"])", "<ok>"},
        {R"({})", "missing field `encoding`"},
        {R"([])", "invalid length 0, expected struct ImportOptions with 1 element"},
        {R"(["auto","auto"])", "invalid length 2, expected fewer elements in array"},
        {R"({"encoding":"manual"})", "invalid type: unit variant, expected newtype variant"},
        {R"({"encoding":{"manual":"x","auto":null}})",
         "invalid value: map, expected map with a single key"},
    };
    for (const auto& [o, message] : options) {
        EXPECT_EQ(
            failure(job_with(R"("options":{"encoding":"auto"})", std::string(R"("options":)") + o)),
            message)
            << o;
    }
    // The name of a manual encoding is kept as the text gives it.
    EXPECT_EQ(read(job_with(R"("options":{"encoding":"auto"})",
                            R"("options":{"encoding":{"manual":"koi8-r"}})"))
                  .options.encoding.manual,
              "koi8-r");

    // binding_kind comes last here, so the reader has to find the tag before it can tell what the
    // other members mean.
    const auto legacy = read(job_with(
        "", "",
        R"("import_binding":{"capability_id":"builtin.import.dsl","capability_version":"0.1.0",)"
        R"("import_contract":1,"binding_kind":"legacy_builtin"})"));
    EXPECT_EQ(std::get<LegacyBuiltinBinding>(*legacy.import_binding), LegacyBuiltinBinding::dsl());
    // In the array form the tag must come first, followed by the binding's own members; the result
    // equals the object form.
    const auto as_array = read(
        job_with("", "", R"("import_binding":["legacy_builtin","builtin.import.dsl","0.1.0",1])"));
    EXPECT_EQ(as_array.import_binding, legacy.import_binding);

    const std::string ref =
        R"({"id":"xq.import.dsl","version":"1.0.0","target":"t","archive_sha256":"s"})";
    // The tag is checked before the rest, so an unknown or missing binding_kind is reported
    // whatever else is wrong, and an empty array counts as a missing tag. Lengths are counted
    // without the tag: the array with "a" and "b" behind it has length 2 where 3 are needed. The
    // protocol and contract numbers must be whole and not negative.
    const std::pair<std::string, const char*> bindings[] = {
        {R"({"binding_kind":"legacy"})",
         "unknown variant `legacy`, expected `module` or `legacy_builtin`"},
        {R"({"binding_kind":"module","module_ref":)" + ref + R"(,"worker_protocol":1})",
         "missing field `import_contract`"},
        {R"({"binding_kind":"module","module_ref":)" + ref +
             R"(,"worker_protocol":-1,"import_contract":1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"binding_kind":"module","module_ref":)" + ref +
             R"(,"worker_protocol":1.0,"import_contract":1})",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"binding_kind":"module","module_ref":{"id":"Bad","version":"1.0.0","target":"t","archive_sha256":"s"},"worker_protocol":1,"import_contract":1})",
         "invalid_module_id: Некорректный ID модуля"},
        {R"({"binding_kind":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"import_contract":1})", "missing field `binding_kind`"},
        {R"([])", "missing field `binding_kind`"},
        {R"(["legacy_builtin","a","b"])",
         "invalid length 2, expected struct variant ImportBinding::LegacyBuiltin with 3 elements"},
        {R"(true)", "invalid type: boolean `true`, expected internally tagged enum ImportBinding"},
    };
    for (const auto& [b, message] : bindings) {
        EXPECT_EQ(failure(job_with("", "", R"("import_binding":)" + b)), message) << b;
    }
    // No bindings give an empty list, not null.
    EXPECT_EQ(import_bindings_to_json_value({}).dump(), "[]");
    EXPECT_EQ(import_bindings_to_json_value({LegacyBuiltinBinding::dsl()}).dump(),
              R"([{"binding_kind":"legacy_builtin","capability_id":"builtin.import.dsl",)"
              R"("capability_version":"0.1.0","import_contract":1}])");
}

TEST(StoredJobReader, SnapshotMembers) {
    // Each row is a text to find, its replacement and the expected outcome. A stage written as a
    // map accepts null or an empty object behind its name, but not 0. dictionary_id may be empty
    // but not null, and diagnostic_count may be 5 beside an empty list, since the two are not
    // compared. With both api_version and job_id removed, the first one is reported.
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{R"("stage":"queued")", R"("stage":{"ready":null})"}, "<ok>"},
        {{R"("stage":"queued")", R"("stage":{"ready":{}})"}, "<ok>"},
        {{R"("stage":"queued")", R"("stage":"Ready")"},
         "unknown variant `Ready`, expected one of `queued`, `preparing`, `building_package`, "
         "`package_verified`, `package_published`, `indexing_headwords`, `headwords_verified`, "
         "`activating`, `active_fts_pending`, `indexing_fts`, `ready`, `cancelled`, `failed`, "
         "`interrupted`"},
        {{R"("stage":"queued")", R"("stage":10)"},
         "invalid type: integer `10`, expected string or map"},
        {{R"("stage":"queued")", R"("stage":{})"},
         "invalid value: map, expected map with a single key"},
        {{R"("stage":"queued")", R"("stage":{"ready":0})"},
         "invalid type: integer `0`, expected unit"},
        {{R"("stage":"queued")", R"("stage":{"ready":null,"failed":null})"},
         "invalid value: map, expected map with a single key"},
        {{R"("api_version":1)", R"("api_version":4294967296)"},
         "invalid value: integer `4294967296`, expected u32"},
        {{R"("sequence":1)", R"("sequence":-1)"}, "invalid value: integer `-1`, expected u64"},
        {{R"("sequence":1)", R"("sequence":1.0)"},
         "invalid type: floating point `1.0`, expected u64"},
        {{R"("sequence":1)", R"("sequence":"1")"}, R"(invalid type: string "1", expected u64)"},
        {{R"("dictionary_id":"d")", R"("dictionary_id":null)"},
         "invalid type: null, expected a string"},
        {{R"("dictionary_id":"d")", R"("dictionary_id":"")"}, "<ok>"},
        {{R"("diagnostics":[])", R"("diagnostics":null)"},
         "invalid type: null, expected a sequence"},
        {{R"("diagnostic_count":0)", R"("diagnostic_count":5)"}, "<ok>"},
        {{R"("diagnostics":[])", R"("diagnostics":[["c","m",null,null]])"}, "<ok>"},
        {{R"("diagnostics":[])", R"("diagnostics":[["c","m",null]])"},
         "invalid length 3, expected struct ImportDiagnostic with 4 elements"},
        {{R"("api_version":1,"job_id":"j1",)", ""}, "missing field `api_version`"},
        {{R"("completed":0,)", ""}, "missing field `completed`"},
    };
    for (const auto& [edit, message] : cases) {
        EXPECT_EQ(failure(job_with(edit.first, edit.second)), message) << edit.second;
    }
    // total may be absent or null, but a number with a fraction is an error and is not rounded.
    EXPECT_EQ(failure(job_with("", "", R"("total":2.5)")),
              "invalid type: floating point `2.5`, expected u64");
    EXPECT_FALSE(read(job_with("", "", R"("total":null)")).snapshot.total.has_value());
    // The stored version is neither checked nor replaced on reading, so 7 is written back as 7.
    EXPECT_EQ(
        read(job_with(R"("api_version":1)", R"("api_version":7)")).to_json_value()["api_version"],
        7);
    // The catalog's parser keeps the later of two equal names.
    EXPECT_EQ(read(R"({"sequence":9,)" + job_with("", "").substr(1)).snapshot.sequence, 1u);
}

TEST(StoredPathLists, ConvertWholeOrNotAtAll) {
    // The first path converts, but the second is a Windows path, so the result is an error and not
    // a list with one entry.
    const std::vector<StoredFingerprintRecord> prints = {
        {StoredPath{std::string("/a")}, "x", 1},
        {StoredPath{NativePathV1{NativePathEncoding::windows_utf16, "QwA6AA=="}}, "y", 2},
    };
    const auto converted = stored_fingerprints_to_paths(prints);
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error().code, model::code::invalid_native_path);
    EXPECT_EQ(stored_attachments_to_paths({StoredPath{std::string("/a")}})->front(), "/a");
    EXPECT_EQ(stored_fingerprints_from_json_value(parse(R"([["/a","x",1]])"))->front().path, "/a");
    // Null reads as a success holding no source, so a caller must test two levels: whether the
    // read worked, and then whether there is a source.
    EXPECT_TRUE(stored_source_from_json_value(Json(nullptr))->has_value() == false);
    EXPECT_TRUE(stored_source_to_json_value(std::nullopt).is_null());
    // Writing always uses the encoded path form, even where the record was read from a plain
    // string.
    EXPECT_EQ(stored_fingerprints_to_json_value({{"/a", "x", 1}}).dump(),
              R"([{"bytes":1,"path":{"encoding":"unix_bytes","value":"L2E="},"sha256":"x"}])");
}

TEST(StoredJobPaths, RebasedByWholeComponents) {
    StoredJob job;
    // /old/staging2 begins with the same characters as /old/staging but is another folder, so a
    // comparison of bare text prefixes would wrongly move it.
    job.source = StoredSource{"/old/staging/j/a.dsl",
                              {"/old/staging2/j/b.ann", "/old/staging/j/c.ann"},
                              "/old/staging/j/scratch",
                              std::nullopt};
    job.sources = {{"/old/staging/j/a.dsl", "x", 1}, {"/home/u/a.dsl", "y", 2}};
    // The result counts the changed paths: main, the second attachment, the scratch folder and the
    // first source make 4. The staging2 attachment and the file under /home stay as they were.
    EXPECT_EQ(rebase_stored_job_paths(job, "/old/staging", "/new/staging"), 4u);
    EXPECT_EQ(job.source->main, "/new/staging/j/a.dsl");
    EXPECT_EQ(job.source->attachments[0], "/old/staging2/j/b.ann");
    EXPECT_EQ(job.source->attachments[1], "/new/staging/j/c.ann");
    EXPECT_EQ(job.sources[1].path, "/home/u/a.dsl");
}

}  // namespace
}  // namespace wordmere::records
