/*
 * Tests what the Core offers to modules and how a manifest is judged against it. The helpers build
 * a Core, a worker and a UI module that fit together; the refusal cases break such a module in one
 * place and state the exact code, message and requirement expected. Some cases break two rules on
 * purpose to pin the order of the checks. The rest covers the JSON forms, error details, file
 * counts and module references.
 */
#include <gtest/gtest.h>

#include "wordmere/contracts/capabilities.hpp"

namespace wordmere::contracts {
namespace {

Version ver(std::string_view text) {
    // value() throws on a malformed version, so a typing error in a test shows up at once.
    return Version::parse(text).value();
}

CoreCapabilities core() {
    return CoreCapabilities::make("0.4.20", kCoreTarget).value();
}

// A worker that passes as it stands, which the acceptance test confirms. Cases below change single
// members, so a new rule that refuses this manifest would break nearly all of them.
ModuleManifestV1 importer() {
    ModuleManifestV1 m;
    m.manifest_version = 1;
    m.module_id = "xq.fenowl.import.dsl";
    m.version = ver("1.0.0");
    m.kind = ModuleKind::worker;
    m.target = std::string(kCoreTarget);
    // The trailing underscore is needed because requires is a keyword in C++20.
    m.requires_.host_api = "^1";
    m.requires_.worker_protocol = 1;
    m.requires_.import_contract = 1;
    m.provides = {"import.dsl"};
    m.permissions = {"import.emit", "source.read"};
    m.source_filters = {SourceFilter{"DSL", {"dsl", "dz"}, true}};
    m.entrypoint = "payload/worker";
    return m;
}

ModuleManifestV1 panel() {
    ModuleManifestV1 m = importer();
    m.module_id = "xq.fenowl.reader";
    m.kind = ModuleKind::ui;
    m.target = "any";
    // The initializer goes by position: the first two are the host API and the UI SDK, and the
    // rest stay empty because a UI module may not name a worker protocol. Reordering the members
    // of the struct would change the meaning of this line.
    m.requires_ = ModuleRequirements{"^1", "^1.0", {}, {}, {}, {}};
    m.provides = {};
    m.source_filters = {};
    return m;
}

TEST(CoreCapabilities, HoldsTheOfferedVersionsAndPermissions) {
    const auto caps = core();
    EXPECT_EQ(caps.core_version, ver("0.4.20"));
    EXPECT_EQ(caps.target, "x86_64-unknown-linux-gnu");
    EXPECT_EQ(caps.host_apis, std::vector<Version>{ver("1.0.0")});
    EXPECT_EQ(caps.ui_sdks, std::vector<Version>{ver("1.0.0")});
    EXPECT_EQ(caps.worker_protocols, std::vector<std::uint32_t>{1});
    // The set is copied to a vector so that the comparison covers the order as well, which is also
    // the order in the JSON text.
    const std::vector<std::string> sorted(caps.permissions.begin(), caps.permissions.end());
    EXPECT_EQ(sorted,
              (std::vector<std::string>{"article.read", "export.run", "export.write", "import.emit",
                                        "jobs.import", "jobs.read", "library.read", "library.write",
                                        "package.read", "source.read", "source.select"}));
    // Two numbers are not a full version; the patch part is required.
    const auto bad = CoreCapabilities::make("0.4", kCoreTarget);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().to_text(), "invalid_version: Некорректная версия Core");
}

TEST(CoreCapabilities, JsonForm) {
    const auto caps = core();
    const auto text = json::to_text(caps);
    // This writer keeps the order in which the members are described, while to_json_value further
    // down gives sorted names. Code that compares or hashes the text must not mix the two.
    EXPECT_EQ(
        text,
        R"({"core_version":"0.4.20","target":"x86_64-unknown-linux-gnu","host_apis":["1.0.0"],)"
        R"("ui_sdks":["1.0.0"],"worker_protocols":[1],"import_contracts":[1],"export_contracts":[1],)"
        R"("permissions":["article.read","export.run","export.write","import.emit","jobs.import",)"
        R"("jobs.read","library.read","library.write","package.read","source.read","source.select"]})");
    EXPECT_EQ(json::from_text<CoreCapabilities>(text).value(), caps);
}

// The failure message of a read, or "<ok>".
template <typename R>
std::string failure_of(const R& read) {
    return read.has_value() ? std::string("<ok>") : read.error().message;
}

TEST(CoreCapabilitiesJson, ReadAndWrite) {
    // The closing bracket is left off so that each read below can add its own ending.
    const char* six = R"(["1.2.3","t",["1.0.0"],["1.0.0"],[1],[1])";
    // Six and seven elements give the same message. The seventh, export_contracts, may be missing,
    // so both reads fail at permissions, which has index 7.
    EXPECT_EQ(failure_of(CoreCapabilities::from_json(std::string(six) + "]")),
              "invalid length 7, expected struct CoreCapabilities with 8 elements");
    EXPECT_EQ(CoreCapabilities::from_json(std::string(six) + ",[1]]").error().message,
              "invalid length 7, expected struct CoreCapabilities with 8 elements");
    // All eight positions are filled. The repeated "b" collapses because permissions are a set.
    const auto eight = CoreCapabilities::from_json(std::string(six) + R"(,[],["b","a","b"]])");
    ASSERT_TRUE(eight.has_value()) << eight.error().text();
    EXPECT_EQ(eight->permissions, (std::set<std::string>{"a", "b"}));

    // The object leaves out export_contracts, which must read as empty, and has an unknown "x",
    // which must be ignored. An empty ui_sdks is accepted too.
    const auto obj = CoreCapabilities::from_json(
        R"({"core_version":"0.4.20","target":"t","host_apis":["1.0.0"],"ui_sdks":[],)"
        R"("worker_protocols":[1],"import_contracts":[1],"permissions":["b","a","b"],"x":{}})");
    ASSERT_TRUE(obj.has_value()) << obj.error().text();
    EXPECT_TRUE(obj->export_contracts.empty());
    EXPECT_EQ(obj->to_json_value()["permissions"].dump(), R"(["a","b"])");

    const auto own = CoreCapabilities::make("0.4.20", kCoreTarget);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->to_json_value().dump(),
              R"({"core_version":"0.4.20","export_contracts":[1],"host_apis":["1.0.0"],)"
              R"("import_contracts":[1],"permissions":["article.read","export.run",)"
              R"("export.write","import.emit","jobs.import","jobs.read","library.read",)"
              R"("library.write","package.read","source.read","source.select"],)"
              R"("target":"x86_64-unknown-linux-gnu","ui_sdks":["1.0.0"],"worker_protocols":[1]})");
    // Most fields are missing here as well, yet the repeated one is reported, because it is met
    // while the members are still being read.
    EXPECT_EQ(failure_of(CoreCapabilities::from_json(
                  R"({"core_version":"1.0.0","core_version":"1.0.0"})")),
              "duplicate field `core_version`");
}

TEST(Compatibility, AcceptsWellFormedModulesAndChoosesTheHostApi) {
    // The result on success is the host API version chosen for the module: "^1" selects the
    // offered 1.0.0.
    EXPECT_EQ(importer().check_compatibility(core()), ver("1.0.0"));
    EXPECT_EQ(panel().check_compatibility(core()), ver("1.0.0"));
    auto exporter = importer();
    exporter.provides = {"export.mdict"};
    // The import contract has to go, since an exporter that names both contracts is refused.
    exporter.requires_.import_contract.reset();
    exporter.requires_.export_contract = 1;
    EXPECT_TRUE(exporter.check_compatibility(core()).has_value());
    auto exact = importer();
    exact.requires_.host_api = "1.0.0";
    // A minimum equal to the Core's own version passes, so the bound is inclusive. The pre-release
    // below orders before 0.4.20 and passes too.
    exact.requires_.min_core_version = ver("0.4.20");
    EXPECT_EQ(exact.check_compatibility(core()), ver("1.0.0"));
    exact.requires_.min_core_version = ver("0.4.20-rc.1");
    EXPECT_TRUE(exact.check_compatibility(core()).has_value());
}

// One refusal with everything the error must say. An empty requirement is an expectation too: the
// error must then carry none.
struct Case {
    const char* name;
    ModuleManifestV1 manifest;
    std::string_view code;
    const char* message;
    std::optional<std::string> requirement;
};

std::vector<Case> refusals() {
    std::vector<Case> cases;
    // The manifest is taken by value, so a block can add it, change it further and add it again
    // without touching the stored case.
    auto add = [&](const char* name, ModuleManifestV1 m, std::string_view code, const char* message,
                   std::optional<std::string> requirement = std::nullopt) {
        cases.push_back(Case{name, std::move(m), code, message, std::move(requirement)});
    };
    const char* filters = "Некорректные фильтры источников";
    {
        auto m = importer();
        m.source_filters.assign(17, SourceFilter{"DSL", {"dsl"}, false});
        add("seventeen filters", m, model::code::source_filters_invalid, filters);
    }
    {
        auto m = importer();
        std::string label;
        // 81 letters are 162 bytes. The passing test further down uses 80 letters, or 160 bytes,
        // so the limit counts letters, not bytes.
        for (int i = 0; i < 81; ++i)
            label += "я";
        m.source_filters = {SourceFilter{label, {"dsl"}, false}};
        add("label of 81 letters", m, model::code::source_filters_invalid, filters);
    }
    // The last label holds U+0085, a control character outside ASCII that takes two bytes.
    // Checking single bytes for ASCII controls would miss it.
    for (const char* bad_label : {"", "a\tb", "a\x7f", "a\xc2\x85"}) {
        auto m = importer();
        m.source_filters = {SourceFilter{bad_label, {"dsl"}, false}};
        add("label empty or with a control", m, model::code::source_filters_invalid, filters);
    }
    // In turn: capitals, a leading dot, no text, and 17 letters where 16 are allowed.
    for (const char* ext : {"MDX", ".mdx", "", "abcdefghijklmnopq"}) {
        auto m = importer();
        m.source_filters = {SourceFilter{"x", {ext}, false}};
        add("bad extension", m, model::code::source_filters_invalid, filters);
    }
    {
        auto m = importer();
        // One more than the 32 that pass below. The entries are identical there as well, so
        // repeats are no reason for refusal.
        m.source_filters = {SourceFilter{"x", std::vector<std::string>(33, "dsl"), false}};
        add("33 extensions", m, model::code::source_filters_invalid, filters);
        m.source_filters = {SourceFilter{"x", {}, false}};
        add("no extensions", m, model::code::source_filters_invalid, filters);
    }
    {
        auto m = importer();
        m.manifest_version = 2;
        add("manifest version 2", m, model::code::manifest_unsupported,
            "Версия manifest не поддерживается");
        // The manifest version is still 2, so two rules are broken at once and the filter error
        // must win.
        m.source_filters = {SourceFilter{"", {"dsl"}, false}};
        add("filters come first", m, model::code::source_filters_invalid, filters);
    }
    {
        // A UI module has to say "any", even when the named target is the Core's own. A worker has
        // to name exactly that target, so "any" is refused for it.
        auto m = panel();
        m.target = std::string(kCoreTarget);
        add("ui with the core target", m, model::code::target_incompatible,
            "Модуль предназначен для другой платформы", std::string(kCoreTarget));
        auto w = importer();
        w.target = "any";
        add("worker for any", w, model::code::target_incompatible,
            "Модуль предназначен для другой платформы", "any");
        w.target = "x86_64-pc-windows-msvc";
        add("worker for windows", w, model::code::target_incompatible,
            "Модуль предназначен для другой платформы", "x86_64-pc-windows-msvc");
    }
    {
        auto m = importer();
        // Version precedence in SemVer ignores build metadata, but here 0.4.20+x ranks above the
        // plain 0.4.20 of the Core. A change to the comparison would show up in this case.
        m.requires_.min_core_version = ver("0.4.20+x");
        add("build metadata counts in the minimum", m, model::code::core_version_too_old,
            "Нужна более новая версия Core", "0.4.20+x");
    }
    {
        auto m = importer();
        // "^2" is a valid range that the offered 1.0.0 does not meet, while "latest" is no range
        // at all; the two must give different codes.
        m.requires_.host_api = "^2";
        add("host api 2", m, model::code::host_api_incompatible,
            "Core не предоставляет требуемую версию API", "^2");
        m.requires_.host_api = "latest";
        add("host api unparsable", m, model::code::invalid_version_range,
            "Некорректный диапазон версий", "latest");
    }
    {
        auto m = importer();
        // source.read is offered and comes first, so the requirement must name the permission that
        // was refused, not the first in the list.
        m.permissions = {"source.read", "modules.manage"};
        add("modules.manage", m, model::code::permission_denied,
            "Модулю недоступно запрошенное разрешение", "modules.manage");
        m.permissions = {"core.update"};
        add("core.update", m, model::code::permission_denied,
            "Модулю недоступно запрошенное разрешение", "core.update");
        // The Core offers library.read, so this case shows that names are compared with their
        // capitals.
        m.permissions = {"Library.read"};
        add("unknown permission", m, model::code::permission_denied,
            "Модулю недоступно запрошенное разрешение", "Library.read");
    }
    {
        auto m = importer();
        // A missing protocol and an unknown one give the same error, and neither carries a
        // requirement.
        m.requires_.worker_protocol.reset();
        add("worker without protocol", m, model::code::worker_protocol_incompatible,
            "Протокол worker не поддерживается");
        m.requires_.worker_protocol = 2;
        add("worker protocol 2", m, model::code::worker_protocol_incompatible,
            "Протокол worker не поддерживается");
    }
    {
        auto m = importer();
        // The import contract set by importer() is still there, so the manifest now names both.
        m.provides = {"export.mdict"};
        m.requires_.export_contract = 1;
        add("exporter with both contracts", m, model::code::export_contract_incompatible,
            "Контракт экспорта не поддерживается");
        auto n = importer();
        // A worker that provides nothing is held to the import rules, so an export contract alone
        // does not satisfy them.
        n.provides = {};
        n.requires_.import_contract.reset();
        n.requires_.export_contract = 1;
        add("importer with only an export contract", n, model::code::import_contract_incompatible,
            "Контракт импорта не поддерживается");
        n.requires_.export_contract.reset();
        n.requires_.import_contract = 2;
        add("import contract 2", n, model::code::import_contract_incompatible,
            "Контракт импорта не поддерживается");
    }
    {
        auto m = importer();
        // The rest of the manifest is a valid worker, which leaves the UI SDK as the sole reason.
        m.requires_.ui_sdk = "^1";
        add("worker with a ui sdk", m, model::code::invalid_requirements,
            "Worker-пакет не может быть UI");
    }
    {
        auto m = panel();
        m.requires_.ui_sdk.reset();
        add("ui without sdk", m, model::code::ui_sdk_incompatible, "Не указана версия UI SDK");
        m.requires_.ui_sdk = "^2";
        add("ui sdk 2", m, model::code::ui_sdk_incompatible,
            "Core не предоставляет требуемую версию API", "^2");
        // Back to a range that is met, so that the worker protocol is the one thing wrong.
        m.requires_.ui_sdk = "^1";
        m.requires_.worker_protocol = 1;
        add("ui with a protocol", m, model::code::invalid_requirements,
            "UI-пакет не может быть worker");
    }
    {
        auto m = importer();
        // The first dependency has a readable range and must not be reported, although nothing
        // here provides it. Only the form of the range is judged; whether the dependency exists is
        // not part of this check.
        m.dependencies = {{"xq.fenowl.absent", "^9"}, {"xq.fenowl.other", "not a range"}};
        add("bad dependency range", m, model::code::invalid_version_range,
            "Некорректная зависимость", "not a range");
    }
    return cases;
}

TEST(Compatibility, RefusesWithTheFirstFailingRule) {
    for (const auto& c : refusals()) {
        const auto result = c.manifest.check_compatibility(core());
        // This must be an ASSERT: reading error() from a successful result is undefined. The
        // expectations after it continue, so several wrong cases show in one run.
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
        EXPECT_EQ(result.error().requirement, c.requirement) << c.name;
    }
}

TEST(Compatibility, LabelOfEightyLettersPasses) {
    auto m = importer();
    std::string label;
    for (int i = 0; i < 80; ++i)
        label += "я";
    // Puts several filter limits at their highest passing value together: a label of 80 letters
    // and 32 extensions of 16 letters.
    m.source_filters = {
        SourceFilter{label, std::vector<std::string>(32, "abcdefghijklmnop"), true}};
    EXPECT_TRUE(m.check_compatibility(core()).has_value());
}

TEST(Compatibility, ErrorCarriesTheRequirementInDetails) {
    const auto e = requirement_error_to_app_error(RequirementError{
        "host_api_incompatible", "Core не предоставляет требуемую версию API", "^2"});
    EXPECT_EQ(e.code, model::code::host_api_incompatible);
    EXPECT_FALSE(e.retryable);
    EXPECT_FALSE(e.job_id.has_value());
    EXPECT_EQ(e.details.value(), nlohmann::json({{"requirement", "^2"}}));
    const auto none = requirement_error_to_app_error(
        RequirementError{"manifest_unsupported", "Версия manifest не поддерживается", {}});
    // Without a requirement the key stays in the details with null, so a reader of the details can
    // rely on finding it.
    EXPECT_EQ(none.details.value().dump(), R"({"requirement":null})");
}

TEST(ModuleFiles, CountScriptsAndStylesheetsBySuffix) {
    auto files = [](std::initializer_list<const char*> paths) {
        std::vector<ModuleFile> out;
        for (const char* p : paths)
            out.push_back(ModuleFile{p, 0, "", false});
        return out;
    };
    // The two counted are "a.js" and ".js": the suffix includes the dot, its case matters, and it
    // must end the name. "c.mjs" fails because the dot is not directly before "js".
    EXPECT_EQ(count_js_files(files({"a.js", ".js", "b.JS", "js", "c.mjs", "d.js.map"})), 2u);
    EXPECT_EQ(count_css_files(files({"a.min.css", ".css", "b.CSS", "c.scss", "css", "s"})), 2u);
    EXPECT_EQ(count_js_files({}), 0u);
    EXPECT_EQ(count_css_files({}), 0u);
}

TEST(ModuleManifest, ModuleRefKeepsEveryVersionPart) {
    auto m = importer();
    // Pre-release and build parts must survive, because check_worker_hello compares the full
    // version text with what the worker reports.
    m.version = ver("1.2.3-rc.1+build.7");
    const auto r = m.module_ref("ab12");
    EXPECT_EQ(r.id, "xq.fenowl.import.dsl");
    EXPECT_EQ(r.version.to_string(), "1.2.3-rc.1+build.7");
    EXPECT_EQ(r.target, kCoreTarget);
    EXPECT_EQ(r.archive_sha256, "ab12");
}

}  // namespace
}  // namespace wordmere::contracts
