/*
 * Defines the JSON shape of the module management commands, together with the small list helpers
 * used to page their answers. A wire record is a plain struct with a describe overload beside it,
 * which names the members and marks them as required, optional or defaulted. The overloads take a
 * json::of tag and are found through the namespace of the tagged type, so a type and its describe
 * have to stay in the same namespace. The helpers keep no state: they take a list by value, narrow
 * or cut it, and hand the result back, so one call's output can be moved into the next.
 */
#pragma once

// The command records of module management: listing modules, starting operations, their update
// plans and their progress.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "wordmere/contracts/catalog.hpp"
#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/semver.hpp"
#include "wordmere/records/codec.hpp"
#include "wordmere/records/common.hpp"

namespace wordmere::records {

// The order counts: describe below passes only the texts, so they pair with the enumerators by
// position (0 installed, 1 catalog, 2 managed). A new enumerator needs its text at the same place
// in that list.
enum class ModuleListKind : std::uint8_t { installed, catalog, managed };
inline auto describe(json::of<ModuleListKind>) {
    return json::enumeration<ModuleListKind>("ModuleListKind", "installed", "catalog", "managed");
}

// The request of `list_modules`.
struct ModulePageRequest {
    // None means the member was not given, which stays distinct from a given but empty text.
    std::optional<std::string> cursor;
    std::optional<std::string> module_id;
    std::optional<ModuleListKind> include;
    friend bool operator==(const ModulePageRequest&, const ModulePageRequest&) = default;
};
inline auto describe(json::of<ModulePageRequest>) {
    using M = ModulePageRequest;
    // The module id is an optional here and so needs OptionalModuleIdCodec; records that hold it
    // as a bare string use ModuleIdCodec instead.
    return json::record(
        "ModulePageRequest", json::optional("cursor", &M::cursor),
        json::optional("module_id", &M::module_id).with<contracts::OptionalModuleIdCodec>(),
        json::optional("include", &M::include));
}

// Both members are required, so an object that gives a url without its signature_url fails to
// read.
struct CatalogUrls {
    std::string url;
    std::string signature_url;
    friend bool operator==(const CatalogUrls&, const CatalogUrls&) = default;
};
inline auto describe(json::of<CatalogUrls>) {
    return json::record("CatalogUrls", json::required("url", &CatalogUrls::url),
                        json::required("signature_url", &CatalogUrls::signature_url));
}

struct StartOperation {
    std::string token;
    // Defaulted: a request that carries only the token reads as false.
    bool after_jobs = false;
    friend bool operator==(const StartOperation&, const StartOperation&) = default;
};
inline auto describe(json::of<StartOperation>) {
    return json::record("StartOperation", json::required("token", &StartOperation::token),
                        json::defaulted("after_jobs", &StartOperation::after_jobs));
}

struct UpdateRequest {
    std::string module_id;
    // None when the request names no version. A given one is held as a Version rather than as
    // text.
    std::optional<contracts::Version> version;
    bool allow_prerelease = false;
    friend bool operator==(const UpdateRequest&, const UpdateRequest&) = default;
};
inline auto describe(json::of<UpdateRequest>) {
    using U = UpdateRequest;
    return json::record("UpdateRequest",
                        json::required("module_id", &U::module_id).with<contracts::ModuleIdCodec>(),
                        json::optional("version", &U::version),
                        json::defaulted("allow_prerelease", &U::allow_prerelease));
}

// The request of `plan_module_update`, tagged by `kind`.
struct PlanVersion {  // "version"
    // Nested rather than flattened, so the JSON is {"kind": "version", "request": {"module_id":
    // ...}, "rollback": true}, and the module id is read by the rules of UpdateRequest.
    UpdateRequest request;
    bool rollback = false;
    friend bool operator==(const PlanVersion&, const PlanVersion&) = default;
};
struct PlanDisable {  // "disable"
    std::string module_id;
    // Absent reads as false, so a cascade has to be asked for explicitly.
    bool cascade = false;
    friend bool operator==(const PlanDisable&, const PlanDisable&) = default;
};
struct PlanRefresh {  // "refresh"
    std::string module_id;
    // Required, unlike the version of UpdateRequest: a refresh that names no version fails to
    // read.
    contracts::Version version;
    friend bool operator==(const PlanRefresh&, const PlanRefresh&) = default;
};
struct PlanDiscard {  // "discard"
    std::string token;
    friend bool operator==(const PlanDiscard&, const PlanDiscard&) = default;
};
inline auto describe(json::of<PlanVersion>) {
    return json::variant_record("PlanSource::Version",
                                json::required("request", &PlanVersion::request),
                                json::defaulted("rollback", &PlanVersion::rollback));
}
inline auto describe(json::of<PlanDisable>) {
    return json::variant_record(
        "PlanSource::Disable",
        json::required("module_id", &PlanDisable::module_id).with<contracts::ModuleIdCodec>(),
        json::defaulted("cascade", &PlanDisable::cascade));
}
inline auto describe(json::of<PlanRefresh>) {
    return json::variant_record(
        "PlanSource::Refresh",
        json::required("module_id", &PlanRefresh::module_id).with<contracts::ModuleIdCodec>(),
        json::required("version", &PlanRefresh::version));
}
inline auto describe(json::of<PlanDiscard>) {
    return json::variant_record("PlanSource::Discard",
                                json::required("token", &PlanDiscard::token));
}
using PlanSource = std::variant<PlanVersion, PlanDisable, PlanRefresh, PlanDiscard>;
// The kind text stands in the same object as the members of the chosen alternative: {"kind":
// "discard", "token": "t1"} reads as a PlanDiscard holding "t1". No alternative may therefore have
// a member of its own called kind. A new alternative needs an entry here, a place in the variant
// and its own describe.
inline auto describe(json::of<PlanSource>) {
    return json::internal<PlanSource>("PlanSource", "kind", json::newtype<PlanVersion>("version"),
                                      json::newtype<PlanDisable>("disable"),
                                      json::newtype<PlanRefresh>("refresh"),
                                      json::newtype<PlanDiscard>("discard"));
}

// The state of a module operation: the module contracts' enumeration (the registry's `state`).
using contracts::ModuleOperationState;

struct ModuleOperationProgress {
    std::string operation_id;
    ModuleOperationState state = ModuleOperationState::planned;
    std::uint64_t revision = 0;
    // Both byte counts start at 0, so code that turns them into a fraction has to handle a total
    // of 0 before dividing.
    std::uint64_t completed_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::optional<AppError> error;
};
inline auto describe(json::of<ModuleOperationProgress>) {
    using P = ModuleOperationProgress;
    return json::record(
        "ModuleOperationProgress", json::required("operation_id", &P::operation_id),
        json::required("state", &P::state), json::required("revision", &P::revision),
        json::required("completed_bytes", &P::completed_bytes),
        json::required("total_bytes", &P::total_bytes), json::optional("error", &P::error));
}

// Carries the same operation_id and revision pair as ModuleOperationProgress without the rest, so
// the two can be matched by id.
struct ModuleOperationRef {
    std::string operation_id;
    std::uint64_t revision = 0;
    friend bool operator==(const ModuleOperationRef&, const ModuleOperationRef&) = default;
};
inline auto describe(json::of<ModuleOperationRef>) {
    return json::record("ModuleOperationRef",
                        json::required("operation_id", &ModuleOperationRef::operation_id),
                        json::required("revision", &ModuleOperationRef::revision));
}

struct PlanSpace {
    std::uint64_t download_bytes = 0;
    std::uint64_t unpacked_bytes = 0;
    // Carried as a value of its own: nothing in this record adds up the two counts above, so
    // whoever fills it sets all three. One that is left unset is written as 0.
    std::uint64_t total_bytes = 0;
};
inline auto describe(json::of<PlanSpace>) {
    return json::record("PlanSpace", json::required("download_bytes", &PlanSpace::download_bytes),
                        json::required("unpacked_bytes", &PlanSpace::unpacked_bytes),
                        json::required("total_bytes", &PlanSpace::total_bytes));
}

// Member writers of the module list item and the plan record (the records themselves are the
// module host's).
void write_provides_json_field(json::Writer& w, const std::vector<std::string>& provides);
void write_update_version_json_field(json::Writer& w,
                                     const std::optional<contracts::Version>& version);
void write_space_json_field(json::Writer& w, const PlanSpace& space);

// One importer module's source filters, an item of `list_import_formats`.
struct ModuleSourceFilters {
    // A plain text here, without the module id codec of the requests. Paging orders these items by
    // the bytes of this text, so "m10" comes before "m2".
    std::string module_id;
    std::string version;
    std::vector<contracts::SourceFilter> filters;
    friend bool operator==(const ModuleSourceFilters&, const ModuleSourceFilters&) = default;
};
inline auto describe(json::of<ModuleSourceFilters>) {
    using M = ModuleSourceFilters;
    return json::record("ModuleSourceFilters", json::required("module_id", &M::module_id),
                        json::required("version", &M::version),
                        json::required("filters", &M::filters));
}
Json module_filter_list_to_json_value(const std::vector<ModuleSourceFilters>& items);

// The requests of the validation commands, which are read and then refused.
struct ValidationCorePaths {
    std::string candidate;  // file paths, NUL refused
    std::string previous;
    friend bool operator==(const ValidationCorePaths&, const ValidationCorePaths&) = default;
};
// PathTextCodec is attached member by member. A path member added without it would be read as
// ordinary text, and the NUL check would not apply to it.
inline auto describe(json::of<ValidationCorePaths>) {
    return json::record(
        "ValidationCorePaths",
        json::required("candidate", &ValidationCorePaths::candidate).with<PathTextCodec>(),
        json::required("previous", &ValidationCorePaths::previous).with<PathTextCodec>());
}

struct ValidationSource {
    std::string main;
    // Required even when there are none: a source without attachments has to send an empty array.
    std::vector<std::string> attachments;
    friend bool operator==(const ValidationSource&, const ValidationSource&) = default;
};
inline auto describe(json::of<ValidationSource>) {
    return json::record("ValidationSource", json::required("main", &ValidationSource::main),
                        json::required("attachments", &ValidationSource::attachments));
}

struct ValidationReport {
    // Kept as a free JSON value; no record describes what is inside it.
    Json report;
    std::int32_t exit_code = 0;
};
inline auto describe(json::of<ValidationReport>) {
    return json::record("ValidationReport", json::required("report", &ValidationReport::report),
                        json::required("exit_code", &ValidationReport::exit_code));
}

// ---- Paging helpers of the module host ------------------------------------------------------

// The items whose `module_id` sorts strictly after `cursor` in byte order (all without one), at
// most `max`. The list is sorted by `module_id` first, so pages neither skip nor repeat items
// whatever order the caller built it in; the active set holds one entry per module id.
std::vector<ModuleSourceFilters> items_after_cursor_collect(
    std::vector<ModuleSourceFilters> items, const std::optional<std::string>& cursor,
    std::size_t max);

// Keeps the first count items in their order: 26 items with a count of 25 lose the last one, 10
// items stay as they are, and a count of 0 gives an empty list.
template <typename T>
std::vector<T> page_items_take(std::vector<T> items, std::size_t count) {
    // The size check matters because resize also grows: without it a list shorter than count would
    // be padded with default-constructed items.
    if (items.size() > count) items.resize(count);
    return items;
}

// The items of one module (all when `module_id` is none).
std::vector<ModuleSourceFilters> items_with_key_collect(
    std::vector<ModuleSourceFilters> items, const std::optional<std::string>& module_id);
std::vector<ModuleSourceFilters> selection_items_with_key_collect(
    std::vector<ModuleSourceFilters> items, const std::optional<std::string>& module_id);

// Drops the keys and keeps the items in the order given. It neither sorts nor removes duplicates,
// so two pairs with equal keys give two items, and any ordering by key has to happen before the
// call.
template <typename Key, typename Item>
std::vector<Item> module_list_items_collect(std::vector<std::pair<Key, Item>> keyed) {
    std::vector<Item> out;
    out.reserve(keyed.size());
    // Bound by non-const reference so that the move below really moves out of the pair; through a
    // const binding it would compile and copy instead.
    for (auto& [key, item] : keyed)
        out.push_back(std::move(item));
    return out;
}

// One page of `list_import_formats` (25 items, 26 looked up): the items and the `next` cursor.
struct ImportFormatsPage {
    std::vector<ModuleSourceFilters> items;
    // None when no page follows. Looking up one item more than fits is what tells the cases apart:
    // with 25 items left the lookup finds no extra one, while with 26 the extra one shows that
    // more remain.
    std::optional<std::string> next;
};
// The after argument is the next value of the previous page, or none for the first page.
ImportFormatsPage page_import_formats(std::vector<ModuleSourceFilters> items,
                                      const std::optional<std::string>& after);

}  // namespace wordmere::records
