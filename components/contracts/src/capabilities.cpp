/*
 * Decides whether a module's manifest fits what the Core offers and, if it does, which host API
 * version the module gets. CoreCapabilities::make builds the offer, and
 * ModuleManifestV1::check_compatibility holds the manifest against it, stopping at the first
 * mismatch. A mismatch travels as a RequirementError (code, message and sometimes the demand that
 * failed) until requirement_error_to_app_error turns it into the general error type. The checks
 * change neither the manifest nor the capabilities, so they can be repeated in any order with
 * other calls.
 */
#include "wordmere/contracts/capabilities.hpp"

#include <algorithm>

#include "wordmere/base/utf8.hpp"

namespace wordmere::contracts {

namespace {

constexpr std::size_t kMaxSourceFilters = 16;
constexpr std::size_t kMaxLabelScalars = 80;
constexpr std::size_t kMaxExtensions = 32;
constexpr std::size_t kMaxExtensionBytes = 16;

// The permissions CoreCapabilities::make lists as offered. A manifest asking for one that is
// absent from the Core's list is refused as a whole with permission_denied, not installed with
// fewer rights.
constexpr const char* kGranted[] = {
    "library.read", "library.write", "article.read", "jobs.read",    "jobs.import", "import.emit",
    "source.read",  "source.select", "package.read", "export.write", "export.run",
};

// Returns a bare std::unexpected so that the same call serves every function here whose error type
// is RequirementError, whatever its value type. Without a requirement the field stays empty and
// later becomes a JSON null.
std::unexpected<RequirementError> refuse(std::string_view code, std::string message,
                                         std::optional<std::string> requirement = std::nullopt) {
    return std::unexpected(
        RequirementError{std::string(code), std::move(message), std::move(requirement)});
}

// 1 to 80 scalar values, none of them a C0 or C1 control (U+0000-U+001F, U+007F-U+009F).
bool label_ok(std::string_view label) {
    if (label.empty()) return false;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const auto b = static_cast<unsigned char>(label[i]);
        if (b < 0x20 || b == 0x7F) return false;
        // In UTF-8 the C1 controls are the two-byte sequences C2 80 to C2 9F, so the lead byte has
        // to be looked at together with its successor. C2 A0, the no-break space, passes.
        if (b == 0xC2 && i + 1 < label.size()) {
            const auto next = static_cast<unsigned char>(label[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    // The limit counts scalar values, not bytes: 80 Cyrillic letters take 160 bytes and still fit.
    return base::scalar_count(label) <= kMaxLabelScalars;
}

// Lowercase ASCII letters and digits only, without the dot: "mdx" passes, ".mdx" and "MDX" do not.
bool extension_ok(std::string_view ext) {
    if (ext.empty() || ext.size() > kMaxExtensionBytes) return false;
    return std::ranges::all_of(
        ext, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// An empty filter list is accepted, but a filter that is present must name at least one extension.
bool source_filters_ok(const std::vector<SourceFilter>& filters) {
    if (filters.size() > kMaxSourceFilters) return false;
    for (const auto& f : filters) {
        if (!label_ok(f.label)) return false;
        if (f.extensions.empty() || f.extensions.size() > kMaxExtensions) return false;
        if (!std::ranges::all_of(f.extensions, extension_ok)) return false;
    }
    return true;
}

// The greatest offered version the requirement accepts; of equal versions the later one.
std::expected<Version, RequirementError> select_version(const std::string& requirement,
                                                        const std::vector<Version>& offered,
                                                        std::string_view code) {
    // A range that does not parse is reported as invalid_version_range, whichever code the caller
    // passed; that code is kept for a valid range that nothing offered satisfies.
    auto req = VersionReq::parse(requirement);
    if (!req)
        return refuse(model::code::invalid_version_range, "Некорректный диапазон версий",
                      requirement);
    const Version* best = nullptr;
    for (const auto& v : offered) {
        // With 1.0.0, 1.2.0 and 1.1.0 offered and all matching, best moves to 1.2.0 and stays
        // there, so the list needs no sorting.
        if (req->matches(v) && (best == nullptr || *best <= v)) best = &v;
    }
    if (best == nullptr)
        return refuse(code, "Core не предоставляет требуемую версию API", requirement);
    return *best;
}

// An absent value counts as not contained, so a manifest that leaves out a number it must state is
// refused like one that states an unsupported number.
bool contains(const std::vector<std::uint32_t>& list, std::optional<std::uint32_t> value) {
    return value && std::ranges::find(list, *value) != list.end();
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

}  // namespace

model::Result<CoreCapabilities> CoreCapabilities::make(std::string_view core_version,
                                                       std::string_view target) {
    auto version = Version::parse(core_version);
    if (!version) return model::fail(model::code::invalid_version, "Некорректная версия Core");
    CoreCapabilities caps;
    caps.core_version = std::move(*version);
    caps.target = std::string(target);
    caps.host_apis = {Version{1, 0, 0, {}, {}}};
    caps.ui_sdks = {Version{1, 0, 0, {}, {}}};
    caps.worker_protocols = {1};
    caps.import_contracts = {1};
    caps.export_contracts = {1};
    for (const char* p : kGranted)
        caps.permissions.insert(p);
    return caps;
}

json::Read<CoreCapabilities> CoreCapabilities::from_json(std::string_view text) {
    return json::from_text<CoreCapabilities>(text);
}

json::Value CoreCapabilities::to_json_value() const {
    return json::to_value(*this);
}

// The details always have a "requirement" member, null when the error names none, so readers need
// not test for its presence.
model::AppError requirement_error_to_app_error(RequirementError error) {
    auto e = model::AppError::make(std::move(error.code), std::move(error.message));
    json::Value details = json::Value::object();
    if (error.requirement) {
        details["requirement"] = std::move(*error.requirement);
    } else {
        details["requirement"] = nullptr;
    }
    e.details = std::move(details);
    return e;
}

ModuleRef ModuleManifestV1::module_ref(std::string archive_sha256) const {
    return ModuleRef{module_id, version, target, std::move(archive_sha256)};
}

// The order of the checks decides which error a manifest with several faults reports. On success
// the value is the selected host API version.
std::expected<Version, RequirementError> ModuleManifestV1::check_compatibility(
    const CoreCapabilities& core) const {
    if (!source_filters_ok(source_filters)) {
        return refuse(model::code::source_filters_invalid, "Некорректные фильтры источников");
    }
    if (manifest_version != 1) {
        return refuse(model::code::manifest_unsupported, "Версия manifest не поддерживается");
    }
    // A UI module must say exactly "any"; naming the Core's own target is refused too. A worker
    // must match the Core's target exactly.
    const bool target_ok = kind == ModuleKind::ui ? target == "any" : target == core.target;
    if (!target_ok) {
        return refuse(model::code::target_incompatible, "Модуль предназначен для другой платформы",
                      target);
    }
    if (requires_.min_core_version && *requires_.min_core_version > core.core_version) {
        return refuse(model::code::core_version_too_old, "Нужна более новая версия Core",
                      requires_.min_core_version->to_string());
    }
    auto host_api =
        select_version(requires_.host_api, core.host_apis, model::code::host_api_incompatible);
    if (!host_api) return host_api;

    for (const auto& p : permissions) {
        // Never granted to a module, whatever the Core lists.
        if (p == "core.update" || p == "modules.manage" || !core.permissions.contains(p)) {
            return refuse(model::code::permission_denied,
                          "Модулю недоступно запрошенное разрешение", p);
        }
    }

    if (kind == ModuleKind::worker) {
        if (!contains(core.worker_protocols, requires_.worker_protocol)) {
            return refuse(model::code::worker_protocol_incompatible,
                          "Протокол worker не поддерживается");
        }
        // What the module provides decides its role, and each role takes one contract and excludes
        // the other. An exporter with export_contract 1 passes against a Core offering 1, but
        // adding import_contract 1 gets it refused with export_contract_incompatible.
        const bool exporter = std::ranges::find(provides, "export.mdict") != provides.end();
        if (exporter) {
            if (requires_.import_contract ||
                !contains(core.export_contracts, requires_.export_contract)) {
                return refuse(model::code::export_contract_incompatible,
                              "Контракт экспорта не поддерживается");
            }
        } else if (requires_.export_contract ||
                   !contains(core.import_contracts, requires_.import_contract)) {
            return refuse(model::code::import_contract_incompatible,
                          "Контракт импорта не поддерживается");
        }
        if (requires_.ui_sdk) {
            return refuse(model::code::invalid_requirements, "Worker-пакет не может быть UI");
        }
    } else {
        if (!requires_.ui_sdk)
            return refuse(model::code::ui_sdk_incompatible, "Не указана версия UI SDK");
        // Only the success of this selection matters; the chosen SDK version is not returned.
        auto sdk =
            select_version(*requires_.ui_sdk, core.ui_sdks, model::code::ui_sdk_incompatible);
        if (!sdk) return std::unexpected(std::move(sdk.error()));
        if (requires_.worker_protocol || requires_.import_contract || requires_.export_contract) {
            return refuse(model::code::invalid_requirements, "UI-пакет не может быть worker");
        }
    }

    // Only the syntax of each version range is tested here, not whether a matching module exists.
    for (const auto& [id, requirement] : dependencies) {
        if (!VersionReq::parse(requirement)) {
            return refuse(model::code::invalid_version_range, "Некорректная зависимость",
                          requirement);
        }
    }
    return host_api;
}

// The suffix comparison is case-sensitive and includes the dot: "ui/app.js" counts, "app.JS" and
// "app.mjs" do not.
std::size_t count_js_files(const std::vector<ModuleFile>& files) {
    return static_cast<std::size_t>(
        std::ranges::count_if(files, [](const ModuleFile& f) { return ends_with(f.path, ".js"); }));
}

std::size_t count_css_files(const std::vector<ModuleFile>& files) {
    return static_cast<std::size_t>(std::ranges::count_if(
        files, [](const ModuleFile& f) { return ends_with(f.path, ".css"); }));
}

}  // namespace wordmere::contracts
