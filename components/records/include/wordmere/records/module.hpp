#pragma once

// The module records at the command boundary: the order of module references, the ordered set
// the core update keeps of them and the member names of the manifest reader. Their JSON codecs
// (and the Core's capabilities') are the module contracts'.

#include <compare>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/records/codec.hpp"

namespace wordmere::records {

// By `id` (bytes), then the version (precedence, then build metadata: none first, numeric
// identifiers by value then length, so 0 < 00 < 1), then `target` and `archive_sha256`.
// Equal exactly when the two references are equal member by member.
std::strong_ordering compare_module_refs(const contracts::ModuleRef& a,
                                         const contracts::ModuleRef& b);

struct ModuleRefOrder {
    bool operator()(const contracts::ModuleRef& a, const contracts::ModuleRef& b) const {
        return compare_module_refs(a, b) < 0;
    }
};
using ModuleRefSet = std::set<contracts::ModuleRef, ModuleRefOrder>;

// The ordered set of the distinct references of any sequence.
template <typename Range>
ModuleRefSet sorted_set_from_iter(Range&& refs) {
    std::vector<contracts::ModuleRef> list;
    for (auto&& r : refs)
        list.push_back(r);
    std::stable_sort(list.begin(), list.end(), ModuleRefOrder{});
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return ModuleRefSet(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

// The manifest reader's member names, in declaration order: 0 "manifest_version" to
// 13 "provenance"; 14 for any other name, which the reader skips.
std::size_t manifest_json_field(std::string_view name);

}  // namespace wordmere::records
