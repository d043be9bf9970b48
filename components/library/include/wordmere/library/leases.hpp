#pragma once

// Version leases: whoever reads a dictionary version holds a lease on it, and the clean-up deletes
// a version only after claiming it, which it can do only while nobody holds a lease. Article
// leases sit on top: an open article holds one version count until the page releases it, and its
// resources are served only through it. All of it lives in memory; a restart starts with none.
//
// One mutex guards the tables and is held only inside the operations below, never while a package
// is opened or a file read; callers that hold the catalog snapshot take it inside that lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "wordmere/model/error.hpp"

namespace wordmere::library {

using model::AppError;
using model::Result;

struct LeaseTables;

// One hold on a version in the tables, given back once: when released, when another hold is moved
// over it, or when destroyed. What it holds is said by the table operation that gives it back.
class VersionHold {
  public:
    VersionHold(const VersionHold&) = delete;
    VersionHold& operator=(const VersionHold&) = delete;
    ~VersionHold();

    void release();

  protected:
    // Moved only as the hold it is, never into a hold of another kind.
    VersionHold(VersionHold&& other) noexcept;
    VersionHold& operator=(VersionHold&& other) noexcept;

    using GiveBack = void (LeaseTables::*)(std::string_view, std::string_view);

    VersionHold() = default;
    VersionHold(std::shared_ptr<LeaseTables> tables, GiveBack give_back, std::string id,
                std::string version);
    const std::string& dictionary_id() const { return dictionary_id_; }
    const std::string& dictionary_version() const { return dictionary_version_; }

  private:
    std::shared_ptr<LeaseTables> tables_;
    GiveBack give_back_ = nullptr;
    std::string dictionary_id_;
    std::string dictionary_version_;
};

// Holds one count on a version until released or destroyed.
class VersionLease : public VersionHold {
  public:
    VersionLease() = default;
    using VersionHold::dictionary_id;
    using VersionHold::dictionary_version;

  private:
    friend struct LeaseTables;
    VersionLease(std::shared_ptr<LeaseTables> tables, std::string id, std::string version);
};

// Holds one version in the removal claims until released or destroyed.
class RemovalClaim : public VersionHold {
  private:
    friend struct LeaseTables;
    RemovalClaim(std::shared_ptr<LeaseTables> tables, std::string id, std::string version);
};

struct ArticleLease {
    std::string dictionary_id;
    std::string dictionary_version;
    std::set<std::string, std::less<>> resource_ids;
};

struct LeaseTables : std::enable_shared_from_this<LeaseTables> {
    using VersionKey = std::pair<std::string, std::string>;

    // "version_unavailable" while the version is claimed for removal.
    Result<VersionLease> acquire_version_lease(std::string_view dictionary_id,
                                               std::string_view dictionary_version);
    void release_version_count(std::string_view dictionary_id, std::string_view dictionary_version);
    // Stores the article under its id with one count on its version; refused like a lease.
    Result<void> register_article_lease(std::string lease_id, std::string dictionary_id,
                                        std::string dictionary_version,
                                        std::set<std::string, std::less<>> resource_ids);
    // "lease_expired" for an id not open, "resource_not_allowed" for a resource not in its set;
    // else a lease on the article's version for the caller's read.
    Result<VersionLease> check_article_lease(std::string_view lease_id,
                                             std::string_view resource_id);
    // An id that is not open changes nothing.
    void release_article_lease(std::string_view lease_id);
    // None while the version has a count or is claimed already.
    std::optional<RemovalClaim> claim_version_for_removal(std::string_view dictionary_id,
                                                          std::string_view dictionary_version);
    void release_removal_claim(std::string_view dictionary_id, std::string_view dictionary_version);
    bool version_is_idle(std::string_view dictionary_id, std::string_view dictionary_version);

    // For tests: the live count of a version and the number of open articles.
    std::uint64_t version_count(std::string_view dictionary_id,
                                std::string_view dictionary_version);
    std::size_t article_count();

  private:
    bool claimed_locked(const VersionKey& key) const;
    Result<void> refuse_if_claimed_locked(const VersionKey& key) const;

    std::mutex mutex_;
    std::map<VersionKey, std::uint64_t, std::less<>> version_counts_;
    std::set<VersionKey, std::less<>> removal_claims_;
    std::unordered_map<std::string, ArticleLease> article_leases_;
};

}  // namespace wordmere::library
