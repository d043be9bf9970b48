#pragma once

// Version leases: a counted use of one stored module version, held while a panel of it is open
// or a worker of it runs, so that removal leaves it alone. A lease keeps its own reference to the
// table, so it may be released on any thread and even after the manager is gone.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "wordmere/contracts/module_ref.hpp"

namespace wordmere::modules {

struct ModuleRefLess {
    bool operator()(const contracts::ModuleRef& a, const contracts::ModuleRef& b) const;
};

// Module version to the number of live leases; an entry never holds 0.
class InUseTable {
  public:
    void add(const contracts::ModuleRef& ref);
    void remove(const contracts::ModuleRef& ref);
    bool contains(const contracts::ModuleRef& ref) const;
    std::uint64_t count(const contracts::ModuleRef& ref) const;

  private:
    mutable std::mutex mutex_;
    std::map<contracts::ModuleRef, std::uint64_t, ModuleRefLess> counts_;
};

// Copies share one lease; it is released when the last copy goes.
class VersionLease {
  public:
    VersionLease() = default;
    const contracts::ModuleRef* ref() const;

  private:
    friend VersionLease make_version_lease(const std::shared_ptr<InUseTable>&,
                                           const contracts::ModuleRef&);
    struct Held;
    std::shared_ptr<Held> held_;
};

template <typename T>
struct LeasedVersion {
    contracts::ModuleRef ref;
    T value;
    VersionLease lease;
};

// Counts one more use of `ref` and gives the handle that ends it.
VersionLease make_version_lease(const std::shared_ptr<InUseTable>& table,
                                const contracts::ModuleRef& ref);

template <typename T>
LeasedVersion<T> acquire_version_lease(const std::shared_ptr<InUseTable>& table,
                                       const contracts::ModuleRef& ref, T value) {
    return LeasedVersion<T>{ref, std::move(value), make_version_lease(table, ref)};
}

inline bool is_version_in_use(const InUseTable& table, const contracts::ModuleRef& ref) {
    return table.contains(ref);
}

}  // namespace wordmere::modules
