/*
 * Ranks module references field by field and maps a manifest member name to its position.
 */
#include "wordmere/records/module.hpp"

#include <array>

namespace wordmere::records {

// The archive hash decides only between references that agree on id, version and target.
std::strong_ordering compare_module_refs(const contracts::ModuleRef& a,
                                         const contracts::ModuleRef& b) {
    if (auto c = a.id <=> b.id; c != 0) return c;
    if (auto c = a.version <=> b.version; c != 0) return c;
    if (auto c = a.target <=> b.target; c != 0) return c;
    return a.archive_sha256 <=> b.archive_sha256;
}

// Matching is exact. "kind" gives 3; an unknown name gives 14, the array size, so test the result
// before indexing with it.
std::size_t manifest_json_field(std::string_view name) {
    static constexpr std::array<std::string_view, 14> names = {
        "manifest_version", "module_id",  "version",      "kind",      "target",
        "description",      "requires",   "dependencies", "provides",  "permissions",
        "source_filters",   "entrypoint", "files",        "provenance"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return names.size();
}

}  // namespace wordmere::records
