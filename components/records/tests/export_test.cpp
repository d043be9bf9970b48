/*
 * Covers the JSON of dictionary exports on three sides: the request that picks a library, mdx or
 * dsl source, the snapshot that reports progress, and the frames exchanged with the export worker.
 * The `source` tag decides which alternative of the request is built, so it governs which fields
 * are then required. Error texts and written text are compared exactly, because member order and
 * wording are part of what is pinned.
 */
#include "test_support.hpp"
#include "wordmere/contracts/wire/frames.hpp"
#include "wordmere/contracts/wire/results.hpp"

namespace wordmere::records {
namespace {

using testing::read_failure;
using testing::read_ok;
using testing::value_text_of;

TEST(ExportRequestReader, LibraryExports) {
    // The tag stands between other members, so it need not come first in an object. Without name
    // and target the export has no name and goes to mdx.
    const auto plain = read_ok<ExportRequest>(
        R"({"dictionary_id":"d","source":"library","dictionary_version":"v"})");
    const auto& installed = std::get<InstalledExport>(plain);
    EXPECT_FALSE(installed.name.has_value());
    EXPECT_EQ(installed.target, ExportFormat::mdx);
    // A target can be a plain string or a map whose single key is the name, with null or an empty
    // map as its content.
    for (const char* target : {R"("dsl")", R"({"dsl":null})", R"({"dsl":{}})"}) {
        const auto r = read_ok<ExportRequest>(
            std::string(
                R"({"source":"library","dictionary_id":"d","dictionary_version":"v","target":)") +
            target + "}");
        EXPECT_EQ(std::get<InstalledExport>(r).target, ExportFormat::dsl) << target;
    }
    // In array form the tag comes first and the fields follow in order. A null name equals a
    // missing one, and the target may be left off the end, so this equals `plain`.
    EXPECT_EQ(read_ok<ExportRequest>(R"(["library","d","v",null])"), plain);
    EXPECT_EQ(
        std::get<InstalledExport>(read_ok<ExportRequest>(R"(["library","d","v","n","dsl"])")).name,
        "n");
}

TEST(ExportRequestReader, FileExportsAndFailures) {
    const auto mdx =
        read_ok<ExportRequest>(R"({"source":"mdx","selection_id":"s","encoding":"auto"})");
    EXPECT_EQ(std::get<MdxExport>(mdx).file.selection_id, "s");
    // An encoding is either the word "auto" or a map that names a manual one.
    const auto dsl = read_ok<ExportRequest>(R"(["dsl","s","n",{"manual":"utf-16"}])");
    EXPECT_EQ(std::get<DslExport>(dsl).file.encoding.manual, "utf-16");

    // Array lengths in the messages do not count the tag: ["library","d"] is reported as length 1,
    // and the six-element array as length 5. An empty array has no tag, so it fails as a missing
    // `source`. A target map must have exactly one key, so both the empty and the two-key map are
    // refused, and variant names are matched by exact case.
    const std::pair<const char*, const char*> failures[] = {
        {R"({"source":"mdx","selection_id":"s"})", "missing field `encoding`"},
        {R"({"dictionary_id":"d"})", "missing field `source`"},
        {R"([])", "missing field `source`"},
        {R"({"source":"zip"})", "unknown variant `zip`, expected one of `library`, `dsl`, `mdx`"},
        {R"("library")",
         R"(invalid type: string "library", expected internally tagged enum ExportRequest)"},
        {R"(["library","d"])", "invalid length 1, expected struct InstalledExport with 4 elements"},
        {R"(["library","d","v",null,"mdx","x"])",
         "invalid length 5, expected 4 elements in sequence"},
        {R"(["mdx","s"])", "invalid length 1, expected struct FileExport with 3 elements"},
        {R"({"source":"library","dictionary_id":"d","dictionary_version":"v","target":"MDX"})",
         "unknown variant `MDX`, expected `mdx` or `dsl`"},
        {R"({"source":"library","dictionary_id":"d","dictionary_version":"v","target":{}})",
         "invalid value: map, expected map with a single key"},
        {R"({"source":"library","dictionary_id":"d","dictionary_version":"v","target":{"mdx":null,"dsl":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"source":"library","dictionary_id":"d","dictionary_version":"v","target":{"dsl":0}})",
         "invalid type: integer `0`, expected unit"},
        {R"({"source":"library","dictionary_id":"d","dictionary_version":"v","target":5})",
         "invalid type: integer `5`, expected string or map"},
        {R"({"source":"library","dictionary_id":5,"dictionary_version":"v"})",
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& [text, message] : failures)
        EXPECT_EQ(read_failure<ExportRequest>(text), message) << text;
}

TEST(ExportSnapshotWriter, NullsAndPhases) {
    ExportSnapshot running{
        "e1", ExportPhase::exporting, "dictionary.mdx", 25, std::nullopt, std::nullopt, false};
    // Missing error and result are written as null and not left out, so a reader finds the same
    // seven members in each phase.
    EXPECT_EQ(value_text_of(running),
              R"({"can_retry":false,"error":null,"file_name":"dictionary.mdx","id":"e1",)"
              R"("percent":25,"phase":"exporting","result":null})");
    ExportSnapshot cancelled = running;
    cancelled.phase = ExportPhase::cancelled;
    cancelled.error = AppError::make(model::code::cancelled, "Операция отменена");
    const auto v = json::to_value(cancelled);
    EXPECT_EQ(v["phase"], "cancelled");
    // The error is nested as a full record, which lets a reader take its code without parsing the
    // message.
    EXPECT_EQ(v["error"]["code"], model::code::cancelled);
    // No export at all is null data, which differs from a snapshot whose own members are null.
    EXPECT_EQ(to_response_value(respond(std::optional<ExportSnapshot>{})).dump(),
              R"({"api_version":1,"data":null,"t_service_ms":0.0})");
}

TEST(WorkerWire, EnvelopeAndStartBodyAsTheExporterReceivesThem) {
    std::string frame;
    // The worker frame keeps its own member order with protocol_version first, and the sequence is
    // text, "1", not a number.
    contracts::wire::to_worker_frame_json({1, "j", "1", "cancel", nullptr}, frame);
    EXPECT_EQ(frame,
              R"({"protocol_version":1,"job_id":"j","sequence":"1","type":"cancel","body":null})");
    // The paths are written as an encoding name plus the base64 of their bytes, so "/p" becomes
    // "L3A=" below. The expected text assumes a platform with Unix paths.
    const contracts::wire::ExportStartBody body{NativePathV1::from_path("/p"), "d", "v", "h",
                                                NativePathV1::from_path("/o")};
    std::string text;
    // The body goes through a JSON value first, so its members come out in name order and not in
    // the order of the initialiser above.
    contracts::wire::frame_json_write_value(body.to_json_value(), text);
    EXPECT_EQ(text, R"({"content_sha256":"h","dictionary_id":"d","dictionary_version":"v",)"
                    R"("output":{"encoding":"unix_bytes","value":"L28="},)"
                    R"("package":{"encoding":"unix_bytes","value":"L3A="}})");
}

}  // namespace
}  // namespace wordmere::records

namespace wordmere::records {
namespace {

TEST(WorkerWire, ExportResultAsTheCompleteFrameCarriesIt) {
    const char* ref =
        R"({"path":"dictionary.mdx","bytes":1,"sha256":"h","ordinal":"1","type":"mdx"})";
    // An export that produced no mdd file must still say so: leaving the member out is an error.
    const auto without_mdd = json::from_value<contracts::wire::ExportResultV1>(
        Json::parse(std::string(R"({"mdx":)") + ref + "}"));
    ASSERT_FALSE(without_mdd.has_value());
    EXPECT_EQ(without_mdd.error().message, "missing field `mdd`");
    // One reference serves for both files, as only the shape matters here. The unknown `note`
    // member is skipped and does not fail the read.
    const auto extra = json::from_value<contracts::wire::ExportResultV1>(
        Json::parse(std::string(R"({"mdx":)") + ref + R"(,"mdd":)" + ref + R"(,"note":[1]})"));
    EXPECT_TRUE(extra.has_value());
}

}  // namespace
}  // namespace wordmere::records
