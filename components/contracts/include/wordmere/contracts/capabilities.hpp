#pragma once

// What this Core offers modules (versions, target, contracts, permissions), and how a module
// requirement it does not meet is reported.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/semver.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts {

// The platform triple this Core is built for; worker modules must name it as their target.
inline constexpr std::string_view kCoreTarget = "x86_64-unknown-linux-gnu";

// What the Core offers to modules. Built once at start-up and shared read-only.
struct CoreCapabilities {
    Version core_version;
    std::string target;
    std::vector<Version> host_apis;
    std::vector<Version> ui_sdks;
    std::vector<std::uint32_t> worker_protocols;
    std::vector<std::uint32_t> import_contracts;
    std::vector<std::uint32_t> export_contracts;
    std::set<std::string> permissions;

    // "invalid_version" when the version text does not parse.
    static model::Result<CoreCapabilities> make(std::string_view core_version,
                                                std::string_view target);

    friend bool operator==(const CoreCapabilities&, const CoreCapabilities&) = default;

    // From JSON text (a core release descriptor's capabilities): object or array form, repeated
    // members refused, other names skipped; only white space may follow.
    static json::Read<CoreCapabilities> from_json(std::string_view text);
    // All eight members; `permissions` in byte order.
    json::Value to_json_value() const;

    // Members in declaration order, versions as their text, lists as arrays. `export_contracts`
    // may be absent (an empty list), also off the end of the array form; `permissions` after it
    // is required, so an array of six or seven elements fails naming position 7.
    friend auto describe(json::of<CoreCapabilities>) {
        using C = CoreCapabilities;
        return json::record("CoreCapabilities", json::required("core_version", &C::core_version),
                            json::required("target", &C::target),
                            json::required("host_apis", &C::host_apis),
                            json::required("ui_sdks", &C::ui_sdks),
                            json::required("worker_protocols", &C::worker_protocols),
                            json::required("import_contracts", &C::import_contracts),
                            json::defaulted("export_contracts", &C::export_contracts),
                            json::required("permissions", &C::permissions));
    }
};

// The failure of a compatibility check: a stable code, its message and the manifest value that
// failed, where there is one.
struct RequirementError {
    std::string code;
    std::string message;
    std::optional<std::string> requirement;

    friend bool operator==(const RequirementError&, const RequirementError&) = default;
};

// details = {"requirement": text or null}; not retryable, no job id.
model::AppError requirement_error_to_app_error(RequirementError error);

}  // namespace wordmere::contracts
