/*
 * Computes which release of each module should be active after an update or rollback, without
 * touching the database. Stored and catalog entries are merged into one index, filtered by
 * compatibility and version policy, and sorted by preference. A backtracking search then picks one
 * release for the requested module, for every active module and for their dependencies. The choice
 * becomes an UpdatePlan listing what is reused and what must be downloaded, along with the base
 * revision it was computed from. Many maps hold views and pointers into the request, snapshot and
 * catalog, so these must outlive the search.
 */
#include "wordmere/modules/resolver.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/modules/leases.hpp"

namespace wordmere::modules {

namespace code = model::code;
using contracts::CatalogEntry;
using contracts::ModuleRef;
using contracts::UpdatePlan;
using contracts::Version;
using contracts::VersionReq;

namespace {

// A parsed dependency. The id is a view of the key in the manifest, which stays in place while the
// search runs.
struct Dependency {
    std::string_view id;
    VersionReq requirement;
};

// One release, shared by pointer between the index, the candidate lists and the chosen map.
struct Release {
    const CatalogEntry* entry = nullptr;
    // True when the release came from the local snapshot, so it is reused rather than downloaded.
    bool stored = false;
    // Read when the release is first chosen; a release never chosen is never read.
    bool read = false;
    // Remembers a failed parse, so that choosing the same release again gives the same error
    // rather than a shortened dependency list.
    bool unreadable = false;
    std::vector<Dependency> dependencies;

    const ModuleRef& ref() const { return entry->module_ref; }
    const Version& version() const { return entry->module_ref.version; }
};

// Orders by id, version and target and leaves the archive hash out, so two refs that differ only
// in hash meet at the same key. The digests map relies on this to detect such a pair. It compares
// the refs behind the pointers, not the addresses.
struct TripleLess {
    bool operator()(const ModuleRef* a, const ModuleRef* b) const {
        if (a->id != b->id) return a->id < b->id;
        if (auto c = a->version <=> b->version; c != 0) return c < 0;
        return a->target < b->target;
    }
};

enum class Outcome { solution, none };

// Depth-first search with backtracking over the candidate lists. Candidates are tried in list
// order, so the sorting done by the caller decides which solution is found first.
class Search {
  public:
    Search(std::string_view root, const contracts::ModuleSet& active,
           std::map<std::string_view, std::vector<Release*>> candidates)
        : root_(root), active_(active), candidates_(std::move(candidates)) {}

    Result<Outcome> step();
    bool cycle_seen() const { return cycle_; }
    const std::map<std::string_view, Release*>& chosen() const { return chosen_; }

  private:
    using Requirements = std::map<std::string_view, std::vector<const VersionReq*>>;

    Result<void> read_dependencies(Release& release);
    bool has_dependency_cycle() const;
    std::size_t matching_count(std::string_view id, const Requirements& reqs) const;

    std::string_view root_;
    const contracts::ModuleSet& active_;
    std::map<std::string_view, std::vector<Release*>> candidates_;
    // Counts trials over the whole search and is not lowered on backtracking, which bounds the
    // total work and not just the depth.
    std::size_t trials_ = 0;
    // Stays true once some branch has met a cycle, even if others failed for different reasons;
    // the caller looks at it only when no solution exists.
    bool cycle_ = false;
    // Kept as one map for the whole search: a trial adds its choice and takes it back when its
    // branch finds nothing, so every trial sees exactly the choices of its own branch.
    std::map<std::string_view, Release*> chosen_;
};

// An empty requirement list accepts any version.
bool matches_all(const Version& v, const std::vector<const VersionReq*>& reqs) {
    return std::all_of(reqs.begin(), reqs.end(),
                       [&](const VersionReq* r) { return r->matches(v); });
}

// Parses the manifest's ranges once per release. The vector is not changed afterwards, so the
// requirement pointers taken in step() remain valid.
Result<void> Search::read_dependencies(Release& release) {
    if (!release.read) {
        release.read = true;
        for (const auto& [id, text] : release.entry->manifest.dependencies) {
            auto req = VersionReq::parse(text);
            if (!req) {
                release.unreadable = true;
                break;
            }
            release.dependencies.push_back({id, std::move(*req)});
        }
    }
    if (release.unreadable) {
        // An unreadable range ends the whole resolution, because step() passes errors straight up
        // instead of trying the next candidate.
        return model::fail(code::invalid_version_range, "Некорректный диапазон зависимости");
    }
    return {};
}

// Depth-first from every chosen module in ascending id, with an on-path and a finished set;
// only edges between chosen releases count. Iterative, the depth being up to 128.
bool Search::has_dependency_cycle() const {
    std::set<std::string_view> finished;
    for (const auto& [start, unused] : chosen_) {
        if (finished.contains(start)) continue;
        std::set<std::string_view> on_path{start};
        std::vector<std::pair<std::string_view, std::size_t>> stack{{start, 0}};
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            // Edges come from the parsed lists, so step() must have called read_dependencies for
            // the chosen releases before this runs.
            const auto& deps = chosen_.at(node)->dependencies;
            if (next == deps.size()) {
                // The node is a reference into the top stack element, so both sets are updated
                // before pop_back destroys it.
                on_path.erase(node);
                finished.insert(node);
                stack.pop_back();
                continue;
            }
            // The index advances before a push, because emplace_back may move the stack and
            // invalidate the references to its elements; `dep` is a copy and remains usable.
            const std::string_view dep = deps[next++].id;
            if (!chosen_.contains(dep)) continue;
            // Example: for a needing b and b needing a, the path holds a and b when b's edge leads
            // back to a. A module that depends on itself is caught in the same way.
            if (on_path.contains(dep)) return true;
            if (!finished.contains(dep)) {
                on_path.insert(dep);
                stack.emplace_back(dep, 0);
            }
        }
    }
    return false;
}

// Zero means that the module cannot be placed at present, either because no candidate survived
// filtering or because none meets the collected ranges.
std::size_t Search::matching_count(std::string_view id, const Requirements& reqs) const {
    auto list = candidates_.find(id);
    if (list == candidates_.end()) return 0;
    auto r = reqs.find(id);
    if (r == reqs.end()) return list->second.size();
    return static_cast<std::size_t>(
        std::count_if(list->second.begin(), list->second.end(),
                      [&](const Release* c) { return matches_all(c->version(), r->second); }));
}

// One level of the search: collect what the current choices demand, reject dead ends, pick the
// next open module and try its candidates. On a solution chosen_ is left filled for the caller to
// read.
Result<Outcome> Search::step() {
    std::set<std::string_view> modules;
    // Active modules are included even if nothing depends on them, so an update cannot drop one
    // silently; each needs a candidate too.
    for (const auto& [id, unused] : active_)
        modules.insert(id);
    modules.insert(root_);
    // Rebuilt from chosen_ at each level, so no requirement of an abandoned candidate is left
    // behind.
    Requirements reqs;
    for (const auto& [id, release] : chosen_) {
        if (auto r = read_dependencies(*release); !r) return std::unexpected(std::move(r.error()));
        for (const auto& dep : release->dependencies) {
            modules.insert(dep.id);
            reqs[dep.id].push_back(&dep.requirement);
        }
    }
    if (modules.size() > kMaxResolverModules) {
        return model::fail(code::module_resolver_limit, "Слишком много связанных модулей");
    }
    for (const auto& [id, list] : reqs) {
        auto c = chosen_.find(id);
        // A later choice can add a range that an earlier one fails. If b 1.0.0 is chosen and a
        // then asks for b 2 or higher, this branch ends and the caller tries another a.
        if (c != chosen_.end() && !matches_all(c->second->version(), list)) return Outcome::none;
    }
    if (has_dependency_cycle()) {
        cycle_ = true;
        return Outcome::none;
    }

    std::optional<std::string_view> next;
    // The requested module goes first, so its preferred version is given up only after the rest
    // has failed to fit around it.
    if (!chosen_.contains(root_)) {
        next = root_;
    } else {
        std::size_t fewest = std::numeric_limits<std::size_t>::max();
        for (std::string_view id : modules) {
            if (chosen_.contains(id)) continue;
            const std::size_t n = matching_count(id, reqs);
            // Taking the module with the fewest options exposes conflicts early. With b having 3
            // matches and c and d having 1 each, c is taken: the comparison is strict and ids
            // ascend, so the first of equals wins.
            if (n < fewest) {
                fewest = n;
                next = id;
                if (n == 0) break;  // nothing ranks before a module that nothing can satisfy
            }
        }
        // No open module remains, and the checks above have passed for the chosen ones.
        if (!next) return Outcome::solution;
    }

    auto list = candidates_.find(*next);
    if (list == candidates_.end()) return Outcome::none;
    const auto own = reqs.find(*next);
    for (Release* candidate : list->second) {
        if (own != reqs.end() && !matches_all(candidate->version(), own->second)) continue;
        // Candidates skipped for their version do not count. Trial number kMaxResolverTrials is
        // still allowed and the next one is an error, which is different from finding no solution.
        if (++trials_ > kMaxResolverTrials) {
            return model::fail(code::module_resolver_limit,
                               "Превышена сложность разрешения зависимостей");
        }
        chosen_.emplace(*next, candidate);
        auto outcome = step();
        // An error or a solution returns without undoing the choice; only a branch without a
        // solution falls through to the erase.
        if (!outcome || *outcome == Outcome::solution) return outcome;
        chosen_.erase(*next);
    }
    return Outcome::none;
}

// Shared by update and rollback. The rollback flag lifts the bars on older versions and
// pre-releases for all modules, not just the requested one.
Result<UpdatePlan> resolve_module_set(const UpdateRequest& request,
                                      const ActiveSetSnapshot& snapshot,
                                      const contracts::ModuleCatalogSnapshot& catalog,
                                      const contracts::CoreCapabilities& capabilities,
                                      bool rollback) {
    // Counts entries before duplicates are merged, so a release both stored and in the catalog
    // counts twice.
    if (snapshot.versions.size() + catalog.entries.size() > kMaxResolverReleases) {
        return model::fail(code::module_resolver_limit, "Слишком много версий для одного плана");
    }
    const auto active_root = snapshot.active.find(request.module_id);
    // With 2.1.0 active, an explicit request for 2.0.0 is refused here, while 2.1.0 itself passes.
    // Without a requested version, older releases are dropped by the filter further down.
    if (!rollback && request.version && active_root != snapshot.active.end() &&
        active_root->second.version > *request.version) {
        return model::fail(code::module_downgrade_requires_rollback,
                           "Более старая версия устанавливается через явный откат");
    }

    // A deque, because the index and candidate lists keep pointers to its elements, and growing it
    // at the end does not move them; a vector would.
    std::deque<Release> releases;
    std::map<const ModuleRef*, const std::string*, TripleLess> digests;
    std::map<ModuleRef, Release*, ModuleRefLess> index;
    auto add = [&](const CatalogEntry& e, bool stored) -> Result<void> {
        const auto& ref = e.module_ref;
        // The search reads dependencies from the manifest but plans by the ref, so both must name
        // the same release.
        if (ref.id != e.manifest.module_id || ref.version != e.manifest.version ||
            ref.target != e.manifest.target) {
            return model::fail(code::module_catalog_entry_invalid,
                               "Manifest и ссылка каталога не совпадают");
        }
        // If the triple is new its hash is recorded; otherwise the hash seen first must match,
        // whether the two entries come from the snapshot, the catalog or both.
        auto [digest, fresh] = digests.emplace(&ref, &ref.archive_sha256);
        if (!fresh && *digest->second != ref.archive_sha256) {
            return model::fail(code::module_version_conflict,
                               "Одна версия опубликована с разными хешами");
        }
        if (auto known = index.find(ref); known != index.end()) {
            if (known->second->entry->manifest.to_json_bytes() != e.manifest.to_json_bytes()) {
                return model::fail(code::module_catalog_entry_invalid,
                                   "Одна ссылка описана разными manifest");
            }
            return {};  // the stored version stands for the same release in the catalog
        }
        Release& added = releases.emplace_back();
        added.entry = &e;
        added.stored = stored;
        index.emplace(ref, &added);
        return {};
    };
    // Stored versions go in before the catalog, so a release present in both keeps stored set to
    // true and is not downloaded again.
    for (const auto& e : snapshot.versions) {
        if (auto r = add(e, true); !r) return std::unexpected(std::move(r.error()));
    }
    for (const auto& e : catalog.entries) {
        if (auto r = add(e, false); !r) return std::unexpected(std::move(r.error()));
    }

    std::map<std::string_view, std::vector<Release*>> candidates;
    std::optional<model::AppError> incompatible;
    for (const auto& [ref, release] : index) {
        const bool requested = ref.id == request.module_id;
        if (requested && request.version && ref.version != *request.version) continue;
        if (auto fit = release->entry->manifest.check_compatibility(capabilities); !fit) {
            if (requested) {
                // Kept to explain why the requested module has no candidate. With several
                // incompatible releases the last one in index order remains, and it is ignored if
                // another release fits.
                incompatible = contracts::requirement_error_to_app_error(std::move(fit.error()));
            }
            continue;
        }
        const auto active = snapshot.active.find(ref.id);
        const bool is_active = active != snapshot.active.end() && active->second == ref;
        if (!rollback) {
            // The active release is exempt from the pre-release rule, so a module already on one
            // can stay there while something else is updated.
            if (!ref.version.pre.empty() && !request.allow_prerelease && !is_active) continue;
            // With 1.4.0 active, 1.3.0 is dropped and 1.4.0 and 1.5.0 stay, so an update cannot
            // lower a dependency as a side effect.
            if (active != snapshot.active.end() && ref.version < active->second.version) continue;
        }
        // The key is a view into the entry behind the release, which outlives both this map and
        // the search it is moved into.
        candidates[release->ref().id].push_back(release);
    }
    if (!candidates.contains(request.module_id)) {
        if (incompatible) return std::unexpected(std::move(*incompatible));
        return model::fail(code::module_version_unavailable,
                           "Нет совместимой выбранной версии модуля");
    }

    ModuleRefLess ref_less;
    for (auto& [id, list] : candidates) {
        if (id == request.module_id) {
            // For the requested module the newest version comes first; equal versions are ordered
            // by ref, so the same input gives the same plan.
            std::stable_sort(list.begin(), list.end(), [&](const Release* a, const Release* b) {
                if (auto c = a->version() <=> b->version(); c != 0) return c > 0;
                return ref_less(a->ref(), b->ref());
            });
            continue;
        }
        const auto active = snapshot.active.find(std::string(id));
        // Other modules prefer to stay as they are: the active release ranks 0, other stored ones
        // 1 and catalog ones 2. With 1.2.0 active, 1.3.0 stored and 1.4.0 in the catalog, the
        // order is 1.2.0, 1.3.0, 1.4.0, so a download is tried last.
        auto rank = [&](const Release* r) {
            if (active != snapshot.active.end() && active->second == r->ref()) return 0;
            return r->stored ? 1 : 2;
        };
        std::stable_sort(list.begin(), list.end(), [&](const Release* a, const Release* b) {
            if (rank(a) != rank(b)) return rank(a) < rank(b);
            if (auto c = a->version() <=> b->version(); c != 0) return c > 0;
            return ref_less(a->ref(), b->ref());
        });
    }

    Search search(request.module_id, snapshot.active, std::move(candidates));
    auto outcome = search.step();
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == Outcome::none) {
        if (search.cycle_seen()) {
            return model::fail(code::module_dependency_cycle,
                               "Зависимости содержат цикл или неразрешимый набор");
        }
        return model::fail(code::module_dependency_conflict,
                           "Совместимый набор зависимостей не найден");
    }

    UpdatePlan plan;
    for (const auto& [id, release] : search.chosen()) {
        plan.next.emplace(std::string(id), release->ref());
        if (release->stored) {
            plan.reused.push_back(release->ref());
            continue;
        }
        // Tests the remaining room before adding, as an unsigned sum would wrap. With 5 left below
        // UINT64_MAX, an archive of 5 bytes fits and one of 6 is refused.
        if (release->entry->archive_bytes > UINT64_MAX - plan.download_bytes) {
            return model::fail(code::module_oversize, "Суммарный размер скачивания превышен");
        }
        plan.download_bytes += release->entry->archive_bytes;
        plan.downloads.push_back(*release->entry);
    }
    // The base that check_plan_base and commit_activation compare with the current state to detect
    // a stale plan.
    plan.previous = snapshot.active;
    plan.base_revision = snapshot.revision;
    plan.catalog_revision = catalog.revision;
    return plan;
}

}  // namespace

Result<UpdatePlan> resolve_update_plan(const UpdateRequest& request,
                                       const ActiveSetSnapshot& snapshot,
                                       const contracts::ModuleCatalogSnapshot& catalog,
                                       const contracts::CoreCapabilities& capabilities) {
    return resolve_module_set(request, snapshot, catalog, capabilities, false);
}

Result<UpdatePlan> resolve_rollback_plan(const UpdateRequest& request,
                                         const ActiveSetSnapshot& snapshot,
                                         const contracts::CoreCapabilities& capabilities) {
    // A rollback never picks a version by itself, so the request has to name one.
    if (!request.version) {
        return model::fail(code::module_rollback_version_required,
                           "Выберите сохранённую версию для отката");
    }
    // The empty catalog limits the choice to stored versions, so a rollback plan has nothing to
    // download. The temporary lives until the call returns, and the plan holds copies.
    return resolve_module_set(request, snapshot, contracts::ModuleCatalogSnapshot{}, capabilities,
                              true);
}

// Lets a caller reject an outdated plan before doing further work. It judges the snapshot it is
// given, so commit_activation repeats the comparison against the database inside its transaction.
Result<void> check_plan_base(const UpdatePlan& plan, const ActiveSetSnapshot& snapshot) {
    if (plan.base_revision != snapshot.revision || plan.previous != snapshot.active) {
        return model::fail(code::module_plan_stale,
                           "Активный набор изменился; рассчитайте новый план");
    }
    return {};
}

}  // namespace wordmere::modules
