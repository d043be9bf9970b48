#pragma once

// The module records at the command boundary: the order of module references, the ordered set
// the core update keeps of them, the member names of the manifest reader and the Core's
// capabilities.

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

// ---- Core capabilities -----------------------------------------------------------------------

struct CoreCapabilitiesCodec {
    struct Form {
        contracts::Version core_version;
        std::string target;
        std::vector<contracts::Version> host_apis;
        std::vector<contracts::Version> ui_sdks;
        std::vector<std::uint32_t> worker_protocols;
        std::vector<std::uint32_t> import_contracts;
        std::vector<std::uint32_t> export_contracts;
        std::set<std::string> permissions;  // repeats merge; written in byte order
        friend auto describe(json::of<Form>) {
            return json::record(
                "CoreCapabilities",
                json::required("core_version", &Form::core_version).with<SemverCodec>(),
                json::required("target", &Form::target),
                json::required("host_apis", &Form::host_apis).with<SemverListCodec>(),
                json::required("ui_sdks", &Form::ui_sdks).with<SemverListCodec>(),
                json::required("worker_protocols", &Form::worker_protocols),
                json::required("import_contracts", &Form::import_contracts),
                json::defaulted("export_contracts", &Form::export_contracts),
                json::required("permissions", &Form::permissions));
        }
    };
    template <typename R>
    static bool read(R& r, contracts::CoreCapabilities& out) {
        Form f;
        if (!json::read(r, f)) return false;
        out = from_form(std::move(f));
        return true;
    }
    static void write(json::Writer& w, const contracts::CoreCapabilities& v) {
        json::Codec<Form>::write(w, form(v));
    }
    static Json to_value(const contracts::CoreCapabilities& v) { return json::to_value(form(v)); }

  private:
    static Form form(const contracts::CoreCapabilities& v) {
        return Form{v.core_version,     v.target,           v.host_apis,        v.ui_sdks,
                    v.worker_protocols, v.import_contracts, v.export_contracts, v.permissions};
    }
    static contracts::CoreCapabilities from_form(Form f) {
        contracts::CoreCapabilities c;
        c.core_version = std::move(f.core_version);
        c.target = std::move(f.target);
        c.host_apis = std::move(f.host_apis);
        c.ui_sdks = std::move(f.ui_sdks);
        c.worker_protocols = std::move(f.worker_protocols);
        c.import_contracts = std::move(f.import_contracts);
        c.export_contracts = std::move(f.export_contracts);
        c.permissions = std::move(f.permissions);
        return c;
    }
};

Json core_capabilities_to_json_value(const contracts::CoreCapabilities& capabilities);
// From JSON text (a core release descriptor's `capabilities`): object or array form, repeated
// members refused, other names skipped.
json::Read<contracts::CoreCapabilities> core_capabilities_from_json(std::string_view text);

}  // namespace wordmere::records
