/*
 * Counts how many leases hold each module version, under one mutex. make_version_lease adds to the
 * count and ties its release to the lease's Held, whose destructor removes it. Held shares
 * ownership of the table, so a lease can outlive the table's other owners.
 */
#include "wordmere/modules/leases.hpp"

#include <tuple>

namespace wordmere::modules {

// All four fields take part, so two archives of the same id, version and target with different
// hashes are counted apart.
bool ModuleRefLess::operator()(const contracts::ModuleRef& a, const contracts::ModuleRef& b) const {
    if (a.id != b.id) return a.id < b.id;
    if (auto c = a.version <=> b.version; c != 0) return c < 0;
    return std::tie(a.target, a.archive_sha256) < std::tie(b.target, b.archive_sha256);
}

void InUseTable::add(const contracts::ModuleRef& ref) {
    std::lock_guard lock(mutex_);
    ++counts_[ref];
}

void InUseTable::remove(const contracts::ModuleRef& ref) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(ref);
    if (it == counts_.end()) return;
    // Entries at zero are erased, which lets contains() test for the key alone. Two adds and one
    // remove leave 1; a second remove drops the entry.
    if (--it->second == 0) counts_.erase(it);
}

bool InUseTable::contains(const contracts::ModuleRef& ref) const {
    std::lock_guard lock(mutex_);
    return counts_.contains(ref);
}

std::uint64_t InUseTable::count(const contracts::ModuleRef& ref) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(ref);
    return it == counts_.end() ? 0 : it->second;
}

struct VersionLease::Held {
    std::shared_ptr<InUseTable> table;
    contracts::ModuleRef ref;
    ~Held() { table->remove(ref); }
};

const contracts::ModuleRef* VersionLease::ref() const {
    return held_ ? &held_->ref : nullptr;
}

VersionLease make_version_lease(const std::shared_ptr<InUseTable>& table,
                                const contracts::ModuleRef& ref) {
    table->add(ref);
    VersionLease lease;
    // Built in place: a moved-from temporary would release the count in its destructor.
    lease.held_.reset(new VersionLease::Held{table, ref});
    return lease;
}

}  // namespace wordmere::modules
