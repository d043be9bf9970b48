/*
 * Counts the uses of each dictionary version and lets a version be claimed for removal only while
 * nobody uses it. One mutex guards the counts, the claims and the article leases, so a version
 * never has both a count and a claim. Callers get move-only style holds that give back their count
 * or claim when destroyed. An open article keeps one count for as long as it is registered, and
 * each check of its resources adds a temporary one.
 */
#include "wordmere/library/leases.hpp"

#include "wordmere/model/error_codes.hpp"

namespace wordmere::library {

namespace code = model::code;

namespace {

LeaseTables::VersionKey key_of(std::string_view id, std::string_view version) {
    return {std::string(id), std::string(version)};
}

}  // namespace

// Only records what has to be given back; the count or claim must already be in the tables when a
// hold is built.
VersionHold::VersionHold(std::shared_ptr<LeaseTables> tables, GiveBack give_back, std::string id,
                         std::string version)
    : tables_(std::move(tables)),
      give_back_(give_back),
      dictionary_id_(std::move(id)),
      dictionary_version_(std::move(version)) {}

// Moving takes the pointer to the tables, which leaves the source with nothing to give back when
// it is destroyed.
VersionHold::VersionHold(VersionHold&& other) noexcept
    : tables_(std::move(other.tables_)),
      give_back_(other.give_back_),
      dictionary_id_(std::move(other.dictionary_id_)),
      dictionary_version_(std::move(other.dictionary_version_)) {}

VersionHold& VersionHold::operator=(VersionHold&& other) noexcept {
    if (this != &other) {
        // The hold already owned is given back first, or its count or claim would stay in the
        // tables for good. The self check matters because release() would otherwise give up the
        // hold being kept.
        release();
        tables_ = std::move(other.tables_);
        give_back_ = other.give_back_;
        dictionary_id_ = std::move(other.dictionary_id_);
        dictionary_version_ = std::move(other.dictionary_version_);
    }
    return *this;
}

VersionHold::~VersionHold() {
    release();
}

void VersionHold::release() {
    // Moving the pointer out makes a second call do nothing, so an early release followed by the
    // destructor gives back once. The local copy keeps the tables alive during the call.
    if (auto tables = std::move(tables_)) {
        ((*tables).*give_back_)(dictionary_id_, dictionary_version_);
    }
}

VersionLease::VersionLease(std::shared_ptr<LeaseTables> tables, std::string id, std::string version)
    : VersionHold(std::move(tables), &LeaseTables::release_version_count, std::move(id),
                  std::move(version)) {}

RemovalClaim::RemovalClaim(std::shared_ptr<LeaseTables> tables, std::string id, std::string version)
    : VersionHold(std::move(tables), &LeaseTables::release_removal_claim, std::move(id),
                  std::move(version)) {}

// As with the other `_locked` method, the caller must hold `mutex_`.
bool LeaseTables::claimed_locked(const VersionKey& key) const {
    return removal_claims_.contains(key);
}

Result<void> LeaseTables::refuse_if_claimed_locked(const VersionKey& key) const {
    if (claimed_locked(key)) {
        return model::fail(code::version_unavailable, "Версия словаря уже удаляется");
    }
    return {};
}

// Pins a version against removal, or refuses if its removal is already claimed. Check and
// increment share one lock, so no claim can slip in between them. The tables must be owned by a
// shared_ptr, since the lease keeps them alive.
Result<VersionLease> LeaseTables::acquire_version_lease(std::string_view dictionary_id,
                                                        std::string_view dictionary_version) {
    auto key = key_of(dictionary_id, dictionary_version);
    {
        std::lock_guard lock(mutex_);
        if (auto r = refuse_if_claimed_locked(key); !r) return std::unexpected(r.error());
        ++version_counts_[key];
    }
    return VersionLease(shared_from_this(), std::move(key.first), std::move(key.second));
}

void LeaseTables::release_version_count(std::string_view dictionary_id,
                                        std::string_view dictionary_version) {
    std::lock_guard lock(mutex_);
    const auto it = version_counts_.find(key_of(dictionary_id, dictionary_version));
    if (it == version_counts_.end()) return;
    // The last use erases the entry and does not leave a zero, because claims and idle checks only
    // ask whether the key is present. Two leases go 2, then 1, then no entry.
    if (it->second <= 1) {
        version_counts_.erase(it);
    } else {
        --it->second;
    }
}

Result<void> LeaseTables::register_article_lease(std::string lease_id, std::string dictionary_id,
                                                 std::string dictionary_version,
                                                 std::set<std::string, std::less<>> resource_ids) {
    // The key is built before the id and version are moved into the lease below.
    auto key = key_of(dictionary_id, dictionary_version);
    std::lock_guard lock(mutex_);
    if (auto r = refuse_if_claimed_locked(key); !r) return r;
    auto [it, inserted] = article_leases_.try_emplace(
        std::move(lease_id), ArticleLease{std::move(dictionary_id), std::move(dictionary_version),
                                          std::move(resource_ids)});
    // Ids are random; a repeat would hand one article's resources to another.
    if (!inserted) return std::unexpected(AppError::internal_error());
    // Raised only after a successful insert, so a refused repeat leaves no count that nobody would
    // release.
    ++version_counts_[std::move(key)];
    return {};
}

// Confirms that the article is open and lists the resource, then answers a lease of its own. That
// lease keeps the version pinned even if the article is closed while the resource is being read.
Result<VersionLease> LeaseTables::check_article_lease(std::string_view lease_id,
                                                      std::string_view resource_id) {
    std::string id, version;
    {
        std::lock_guard lock(mutex_);
        const auto it = article_leases_.find(std::string(lease_id));
        if (it == article_leases_.end()) {
            return model::fail(code::lease_expired, "Статья уже закрыта; откройте её повторно");
        }
        if (!it->second.resource_ids.contains(resource_id)) {
            return model::fail(code::resource_not_allowed, "Ресурс не относится к открытой статье");
        }
        id = it->second.dictionary_id;
        version = it->second.dictionary_version;
        // No claim check is needed: the article's own count is still held here, and a version with
        // a count cannot be claimed.
        ++version_counts_[key_of(id, version)];
    }
    return VersionLease(shared_from_this(), std::move(id), std::move(version));
}

void LeaseTables::release_article_lease(std::string_view lease_id) {
    std::optional<ArticleLease> gone;
    {
        std::lock_guard lock(mutex_);
        const auto it = article_leases_.find(std::string(lease_id));
        if (it == article_leases_.end()) return;
        gone = std::move(it->second);
        article_leases_.erase(it);
    }
    // Runs after the block because it takes the same mutex itself. Until then the version still
    // counts as used, so it cannot be claimed early. An unknown lease id returned above without
    // effect.
    release_version_count(gone->dictionary_id, gone->dictionary_version);
}

// The test and the claim are one step under the lock. While the claim lives, new leases and
// articles on this version are refused; an empty answer means it is in use or already claimed.
std::optional<RemovalClaim> LeaseTables::claim_version_for_removal(
    std::string_view dictionary_id, std::string_view dictionary_version) {
    auto key = key_of(dictionary_id, dictionary_version);
    {
        std::lock_guard lock(mutex_);
        if (version_counts_.contains(key) || claimed_locked(key)) return std::nullopt;
        removal_claims_.insert(key);
    }
    return RemovalClaim(shared_from_this(), std::move(key.first), std::move(key.second));
}

void LeaseTables::release_removal_claim(std::string_view dictionary_id,
                                        std::string_view dictionary_version) {
    std::lock_guard lock(mutex_);
    removal_claims_.erase(key_of(dictionary_id, dictionary_version));
}

// Tells the state at the moment of the call only. To act on it, use claim_version_for_removal,
// which tests and reserves together.
bool LeaseTables::version_is_idle(std::string_view dictionary_id,
                                  std::string_view dictionary_version) {
    const auto key = key_of(dictionary_id, dictionary_version);
    std::lock_guard lock(mutex_);
    return !version_counts_.contains(key) && !claimed_locked(key);
}

// Open articles are included: one article and one separate lease on a version give 2.
std::uint64_t LeaseTables::version_count(std::string_view dictionary_id,
                                         std::string_view dictionary_version) {
    std::lock_guard lock(mutex_);
    const auto it = version_counts_.find(key_of(dictionary_id, dictionary_version));
    return it == version_counts_.end() ? 0 : it->second;
}

std::size_t LeaseTables::article_count() {
    std::lock_guard lock(mutex_);
    return article_leases_.size();
}

}  // namespace wordmere::library
