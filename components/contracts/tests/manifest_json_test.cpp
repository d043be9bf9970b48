/*
 * Pins down the JSON form of module manifests: what is read, what is written back and the exact
 * text of failures. Most cases are small edits of two literals, kFull and kMinimal, made by
 * replace and passed to read or read_failure. The records nested in a manifest are also read on
 * their own through json::from_text. The last tests set the stricter entry points against
 * from_module_json, which the helpers use.
 */
#include <gtest/gtest.h>

#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/manifest.hpp"

namespace wordmere::contracts {
namespace {

// A worker manifest with every member, in declaration order.
constexpr std::string_view kFull =
    R"({"manifest_version":1,"module_id":"xq.fenowl.import.dsl","version":"1.2.3-rc.1+build.7",)"
    R"("kind":"worker","target":"x86_64-unknown-linux-gnu","description":"Импорт DSL",)"
    R"("requires":{"host_api":"^1","worker_protocol":1,"import_contract":1,"min_core_version":"0.4.0"},)"
    R"("dependencies":{"xq.fenowl.a":"^1","xq.fenowl.b":">=2"},"provides":["import.dsl"],)"
    R"("permissions":["import.emit"],"source_filters":[{"label":"DSL","extensions":["dsl","dz"],"primary":true}],)"
    R"("entrypoint":"payload/worker","files":[{"path":"payload/worker","bytes":18446744073709551615,)"
    R"("sha256":"ab","executable":true}],)"
    R"("provenance":{"git_sha":"abc","lockfiles":{"b":"2","a":"1"},"toolchains":{},"sdk":"1.0.0"}})";

// The same without any member that has a default.
constexpr std::string_view kMinimal =
    R"({"manifest_version":1,"module_id":"xq.fenowl.reader","version":"1.0.0","kind":"ui",)"
    R"("target":"any","requires":{"host_api":"^1","ui_sdk":"^1"},"entrypoint":"payload/ui.js",)"
    R"("files":[],"provenance":{"git_sha":"g","lockfiles":{},"toolchains":{},"sdk":"1.0.0"}})";

// Changes the first match only. A pattern that is not found fails the test, so a case cannot
// quietly run on unedited text after the literals change.
std::string replace(std::string_view text, std::string_view from, std::string_view to) {
    std::string s(text);
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// A failed read is recorded and gives a default manifest, so the caller's comparisons still run.
ModuleManifestV1 read(std::string_view text) {
    auto m = ModuleManifestV1::from_module_json(text);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text());
    return m.value_or(ModuleManifestV1{});
}

// Returns the message for callers that compare it; those that drop the result check only that the
// text is refused. An unexpected success gives an empty string.
std::string read_failure(std::string_view text) {
    auto m = ModuleManifestV1::from_module_json(text);
    EXPECT_FALSE(m.has_value()) << text;
    return m ? std::string() : m.error().message;
}

TEST(ManifestJson, ReadsEveryMember) {
    const auto m = read(kFull);
    EXPECT_EQ(m.module_id, "xq.fenowl.import.dsl");
    EXPECT_EQ(m.version.to_string(), "1.2.3-rc.1+build.7");
    EXPECT_EQ(m.kind, ModuleKind::worker);
    EXPECT_EQ(m.description, "Импорт DSL");
    EXPECT_EQ(m.requires_.host_api, "^1");
    EXPECT_EQ(m.requires_.worker_protocol, 1u);
    EXPECT_FALSE(m.requires_.ui_sdk.has_value());
    EXPECT_EQ(m.requires_.min_core_version, Version::parse("0.4.0").value());
    EXPECT_EQ(m.dependencies.size(), 2u);
    // The largest 64-bit value, 18446744073709551615, would be rounded if the number passed
    // through a double.
    EXPECT_EQ(m.files.at(0).bytes, UINT64_MAX);
    EXPECT_EQ(m.source_filters.at(0).extensions, (std::vector<std::string>{"dsl", "dz"}));
    // The text lists "b" before "a", so finding "a" first shows that the map is sorted.
    EXPECT_EQ(m.provenance.lockfiles.begin()->first, "a");
}

// kFull is already in declaration order with its dependencies sorted, so the lockfiles map is the
// one place where the output differs from the input.
TEST(ManifestJson, WritesBackInDeclarationOrder) {
    const auto m = read(kFull);
    // Maps come out sorted; everything else as read.
    EXPECT_EQ(m.to_json_bytes(), replace(kFull, R"({"b":"2","a":"1"})", R"({"a":"1","b":"2"})"));
    EXPECT_EQ(read(m.to_json_bytes()), m);
}

// Members left out are written back in two ways: dependencies, provides and permissions appear as
// empty containers, while description and source_filters stay out of the text.
TEST(ManifestJson, DefaultsAndOmissions) {
    const auto m = read(kMinimal);
    EXPECT_FALSE(m.description.has_value());
    EXPECT_TRUE(m.dependencies.empty());
    EXPECT_TRUE(m.provides.empty());
    EXPECT_TRUE(m.source_filters.empty());
    const auto text = m.to_json_bytes();
    EXPECT_EQ(
        text,
        R"({"manifest_version":1,"module_id":"xq.fenowl.reader","version":"1.0.0","kind":"ui",)"
        R"("target":"any","requires":{"host_api":"^1","ui_sdk":"^1"},"dependencies":{},)"
        R"("provides":[],"permissions":[],"entrypoint":"payload/ui.js","files":[],)"
        R"("provenance":{"git_sha":"g","lockfiles":{},"toolchains":{},"sdk":"1.0.0"}})");
    // An explicit null description reads the same as an absent one.
    EXPECT_EQ(
        read(replace(kMinimal, R"("target":"any",)", R"("target":"any","description":null,)")), m);
}

// Besides the order, this text spells out an empty source_filters, a null worker_protocol and the
// object form of kind; none of them may change the value.
TEST(ManifestJson, ValuesAreEqualWhateverTheMemberOrder) {
    const std::string reordered =
        R"({"files":[],"entrypoint":"payload/ui.js","source_filters":[],"kind":{"ui":null},)"
        R"("provenance":{"sdk":"1.0.0","toolchains":{},"lockfiles":{},"git_sha":"g"},)"
        R"("requires":{"ui_sdk":"^1","host_api":"^1","worker_protocol":null},)"
        R"("target":"any","version":"1.0.0","module_id":"xq.fenowl.reader","manifest_version":1})";
    EXPECT_EQ(read(reordered).to_json_value(), read(kMinimal).to_json_value());
    EXPECT_EQ(read(reordered), read(kMinimal));
    // Guards against an equality that holds for just anything.
    EXPECT_NE(read(kFull).to_json_value(), read(kMinimal).to_json_value());
}

// The four JSON whitespace bytes may follow the manifest. Another character, a second value or a
// byte order mark in front makes the read fail.
TEST(ManifestJson, TrailingBytesAndByteOrderMark) {
    EXPECT_EQ(read(std::string(kMinimal) + " \n\t\r"), read(kMinimal));
    read_failure(std::string(kMinimal) + "x");
    read_failure(std::string(kMinimal) + "{}");
    read_failure("\xEF\xBB\xBF" + std::string(kMinimal));
}

// Messages are compared word for word. With both kind and files missing, kind is named, as it is
// declared first. Names are case-sensitive: "Module_id" is skipped as unknown, which leaves
// `module_id` missing. manifest_version is a u32, so 4294967296 is one too large, and 1.0 is
// refused for being written as a floating point number. A null is refused for dependencies, though
// description takes it.
TEST(ManifestJson, RefusesWhatIsNotAManifest) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {replace(kMinimal, R"("manifest_version":1,)", ""), "missing field `manifest_version`"},
        {replace(kMinimal, R"("kind":"ui",)", ""), "missing field `kind`"},
        {replace(replace(kMinimal, R"("kind":"ui",)", ""), R"("files":[],)", ""),
         "missing field `kind`"},
        {replace(kMinimal, R"("module_id")", R"("Module_id")"), "missing field `module_id`"},
        {replace(kMinimal, R"("target":"any",)", R"("target":"any","kind":"ui",)"),
         "duplicate field `kind`"},
        {replace(kMinimal, R"("xq.fenowl.reader")", R"("xq")"),
         "invalid_module_id: Некорректный ID модуля"},
        {replace(kMinimal, R"("kind":"ui")", R"("kind":"Worker")"),
         "unknown variant `Worker`, expected `ui` or `worker`"},
        {replace(kMinimal, R"("version":"1.0.0")", R"("version":"1.0")"),
         "unexpected end of input while parsing minor version number"},
        {replace(kMinimal, R"("target":"any",)", R"("target":"any","dependencies":null,)"),
         "invalid type: null, expected a map"},
        {replace(kMinimal, R"("target":"any",)", R"("target":"any","dependencies":{"Bad":"1"},)"),
         "invalid_module_id: Некорректный ID модуля"},
        {replace(kMinimal, R"("manifest_version":1)", R"("manifest_version":1.0)"),
         "invalid type: floating point `1.0`, expected u32"},
        {replace(kMinimal, R"("manifest_version":1)", R"("manifest_version":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {replace(kMinimal, R"("manifest_version":1)", R"("manifest_version":-1)"),
         "invalid value: integer `-1`, expected u32"},
        {"\"text\"", "invalid type: string \"text\", expected struct ModuleManifestV1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_failure(c.text), c.message) << c.text;
    }
}

// The object must hold exactly one member, the variant's name, and its value must be null.
TEST(ManifestJson, KindTakesTheOneMemberObjectForm) {
    EXPECT_EQ(read(replace(kMinimal, R"("kind":"ui")", R"("kind":{"ui":null})")).kind,
              ModuleKind::ui);
    read_failure(replace(kMinimal, R"("kind":"ui")", R"("kind":{"ui":1})"));
    read_failure(replace(kMinimal, R"("kind":"ui")", R"("kind":{"ui":null,"worker":null})"));
}

// Reading accepts a version it does not support; refusing it is left to check_compatibility, so
// callers need both steps.
TEST(ManifestJson, ManifestVersionTwoReadsAndTheCheckRefusesIt) {
    const auto m = read(replace(kMinimal, R"("manifest_version":1)", R"("manifest_version":2)"));
    EXPECT_EQ(m.manifest_version, 2u);
    const auto core = CoreCapabilities::make("0.4.20", kCoreTarget).value();
    EXPECT_EQ(m.check_compatibility(core).error().code, model::code::manifest_unsupported);
}

// An unknown name may even repeat, as "x" does here, whereas a repeated known member is an error.
TEST(ManifestJson, UnknownMembersAreSkippedWhateverTheyHold) {
    EXPECT_EQ(read(replace(kMinimal, R"("files":[],)",
                           R"("files":[],"x":[{"a":[1,{"b":null}]}],"x":1,)")),
              read(kMinimal));
}

// A manifest may also be an array of its 14 members by position. The names below must follow the
// declaration order. kFull is the source because it fills every member; from kMinimal, description
// and source_filters would be missing from the JSON.
TEST(ManifestJson, ArrayForm) {
    const auto m = read(kFull);
    json::Value array = json::Value::array();
    for (const char* name : {"manifest_version", "module_id", "version", "kind", "target",
                             "description", "requires", "dependencies", "provides", "permissions",
                             "source_filters", "entrypoint", "files", "provenance"}) {
        array.push_back(m.to_json_value()[name]);
    }
    EXPECT_EQ(read(json::to_text(array)), m);
    EXPECT_EQ(ModuleManifestV1::from_json_value(array).value(), m);

    // The array cut down to its leading n elements.
    auto first = [&](std::size_t n) {
        json::Value a = json::Value::array();
        for (std::size_t i = 0; i < n; ++i)
            a.push_back(array[i]);
        return a;
    };
    // The number reported is the index of the first required element that is missing, not the
    // array's length. Five elements end at target; description at index 5 may be absent, so
    // requires at index 6 is the one named.
    EXPECT_EQ(read_failure(json::to_text(first(5))),
              "invalid length 6, expected struct ModuleManifestV1 with 14 elements");
    // Indexes 7 to 10, dependencies to source_filters, have defaults, so all these lengths fail at
    // entrypoint, index 11.
    for (std::size_t n = 7; n <= 11; ++n) {
        EXPECT_EQ(read_failure(json::to_text(first(n))),
                  "invalid length 11, expected struct ModuleManifestV1 with 14 elements");
    }
    auto longer = array;
    longer.push_back(1);
    read_failure(json::to_text(longer));
    // For surplus elements a JSON value reports the full length, 14 + 1 = 15.
    EXPECT_EQ(ModuleManifestV1::from_json_value(longer).error().message,
              "invalid length 15, expected fewer elements in array");
    // Null only in the place of description.
    auto with_null = array;
    // Index 5 is description, which takes null; index 8 below is provides, which does not.
    with_null[5] = nullptr;
    EXPECT_FALSE(read(json::to_text(with_null)).description.has_value());
    with_null[8] = nullptr;
    read_failure(json::to_text(with_null));
}

TEST(MemberRecords, RequirementsForms) {
    using R = ModuleRequirements;
    EXPECT_EQ(json::from_text<R>(R"({"host_api":"^1"})").value(), (R{"^1", {}, {}, {}, {}, {}}));
    // Only the first member is required, so a shorter array leaves the rest unset; a null, as in
    // the next case, does the same for one position.
    EXPECT_EQ(json::from_text<R>(R"(["^1"])").value(), (R{"^1", {}, {}, {}, {}, {}}));
    EXPECT_EQ(json::from_text<R>(R"(["^1",null,1])").value(), (R{"^1", {}, 1, {}, {}, {}}));
    const auto nulls =
        json::from_text<R>(R"({"host_api":"^1","ui_sdk":null,"worker_protocol":null})");
    // Members read as null are left out when written, so null and absent come out alike.
    EXPECT_EQ(json::to_text(nulls.value()), R"({"host_api":"^1"})");
    EXPECT_EQ(json::from_text<R>("[]").error().message,
              "invalid length 0, expected struct ModuleRequirements with 6 elements");
    EXPECT_EQ(json::from_text<R>(R"({"ui_sdk":"^1","worker_protocol":1})").error().message,
              "missing field `host_api`");
    // host_api has no absent state, so null is refused rather than treated as missing.
    EXPECT_FALSE(json::from_text<R>(R"({"host_api":null})").has_value());
    // Both ends of the u32 range are accepted: 0 and 2^32 - 1 = 4294967295.
    for (const char* n : {"0", "4294967295"}) {
        EXPECT_TRUE(
            json::from_text<R>(std::string(R"({"host_api":"^1","export_contract":)") + n + "}"))
            << n;
    }
    // One past the range, a negative, a fraction and a string all fail, and so do 1e0 and 1.0,
    // although their value is whole.
    for (const char* n : {"4294967296", "-1", "1.5", "1e0", "1.0", "\"1\""}) {
        EXPECT_FALSE(
            json::from_text<R>(std::string(R"({"host_api":"^1","export_contract":)") + n + "}"))
            << n;
    }
    // A version needs all three numbers and no "v" prefix.
    for (const char* v : {"\"1.0\"", "\"v1.0.0\""}) {
        EXPECT_FALSE(
            json::from_text<R>(std::string(R"({"host_api":"^1","min_core_version":)") + v + "}"))
            << v;
    }
}

// Reading does not look into the digest: "any digest" is taken as it stands, so its form has to be
// checked elsewhere.
TEST(MemberRecords, FileFilterProvenanceForms) {
    EXPECT_EQ(json::from_text<ModuleFile>(R"(["p",3,"any digest",false])").value(),
              (ModuleFile{"p", 3, "any digest", false}));
    EXPECT_EQ(json::from_text<ModuleFile>(R"(["p",3,"d"])").error().message,
              "invalid length 3, expected struct ModuleFile with 4 elements");
    EXPECT_FALSE(json::from_text<ModuleFile>(R"(["p",3,"d",false,1])").has_value());
    EXPECT_EQ(json::from_text<ModuleFile>(R"({"path":"p","bytes":1,"sha256":"d"})").error().message,
              "missing field `executable`");
    // Two members are missing; path is named because it comes before bytes in the declaration.
    EXPECT_EQ(json::from_text<ModuleFile>(R"({"sha256":"d","executable":true})").error().message,
              "missing field `path`");
    // The repeat is reported although three other members are missing, since it is met while
    // reading and missing members are looked for afterwards.
    EXPECT_EQ(json::from_text<ModuleFile>(R"({"path":"p","path":"q"})").error().message,
              "duplicate field `path`");
    EXPECT_FALSE(
        json::from_text<ModuleFile>(R"({"path":"p","bytes":"1","sha256":"d","executable":true})"));
    // A byte count must be written as an integer; 1.0 is refused here too.
    EXPECT_FALSE(
        json::from_text<ModuleFile>(R"({"path":"p","bytes":1.0,"sha256":"d","executable":true})"));
    EXPECT_EQ(json::from_text<SourceFilter>(R"({"label":"x","extensions":[]})").error().message,
              "missing field `primary`");
    EXPECT_TRUE(json::from_text<SourceFilter>(R"({"label":"x","extensions":[],"primary":false})"));
    EXPECT_EQ(json::from_text<SourceFilter>("1").error().message,
              "invalid type: integer `1`, expected struct SourceFilter");
    // sdk is held to a full three-part version, so "1.0" fails.
    EXPECT_FALSE(json::from_text<BuildProvenance>(
        R"({"git_sha":"g","lockfiles":{},"toolchains":{},"sdk":"1.0"})"));
    // Map keys differ from members: a repeated key is allowed and the last value wins, so "z" ends
    // as "3". The output is sorted by key.
    const auto p = json::from_text<BuildProvenance>(
        R"({"git_sha":"g","lockfiles":{"z":"1","a":"2","z":"3"},"toolchains":{},"sdk":"1.0.0-b+c"})");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(json::to_text(*p),
              R"({"git_sha":"g","lockfiles":{"a":"2","z":"3"},"toolchains":{},"sdk":"1.0.0-b+c"})");
}

// kMinimal is a valid manifest but of kind ui, so it gets an error of its own. Broken JSON gives a
// general error instead of the parser's message.
TEST(ManifestJson, InstalledWorkerManifest) {
    EXPECT_TRUE(ModuleManifestV1::read_installed_worker(kFull).has_value());
    EXPECT_EQ(ModuleManifestV1::read_installed_worker(kMinimal).error().to_text(),
              "worker_kind_invalid: Для импорта нужен worker");
    EXPECT_EQ(ModuleManifestV1::read_installed_worker("{").error().to_text(),
              "invalid_data: Некорректные данные пакета или API");
}

// The strict reader agrees with the ordinary one on a good manifest but also refuses repeated
// names that the ordinary one skips. Bad JSON and JSON that does not fit the contract share the
// code module_json_invalid and differ in the message.
TEST(ManifestJson, StrictReadingOfModuleJson) {
    EXPECT_EQ(ModuleManifestV1::from_strict_json(kFull).value(), read(kFull));
    // The repeated member must be an unknown one: a repeated known member would fail in both
    // readers and show no difference.
    const std::string repeated_unknown =
        replace(kMinimal, R"("files":[],)", R"("files":[],"x":1,"x":2,)");
    EXPECT_TRUE(ModuleManifestV1::from_module_json(repeated_unknown).has_value());
    EXPECT_EQ(ModuleManifestV1::from_strict_json(repeated_unknown).error().to_text(),
              "module_json_invalid: Некорректный JSON или повторяющийся ключ");
    EXPECT_EQ(
        ModuleManifestV1::from_strict_json(replace(kMinimal, R"("kind":"ui")", R"("kind":"robot")"))
            .error()
            .to_text(),
        "module_json_invalid: JSON не соответствует контракту");
}

}  // namespace
}  // namespace wordmere::contracts
