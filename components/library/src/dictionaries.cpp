// Operations on whole dictionaries: the catalog's pages and snapshot, index readiness, the
// user's details and favourites, groups, removal, package readers and searches.

#include <mutex>
#include <shared_mutex>

#include "state.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/base/white_space.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/json/writer.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/search/query.hpp"
#include "wordmere/storage/package_publish.hpp"

namespace wordmere::library {

namespace code = model::code;

namespace {

constexpr std::string_view kFavorites = "dictionary_favorites";
// Both limits count Unicode scalars, not bytes: a Russian title of 200 letters fits, though it
// takes 400 bytes in UTF-8.
constexpr std::size_t kTitleChars = 200;
constexpr std::size_t kDescriptionChars = 8000;

// Each dictionary has its own setting: the id `abc` gives `dictionary.details.abc`.
std::string details_key(std::string_view id) {
    return "dictionary.details." + std::string(id);
}

std::unexpected<AppError> dictionary_not_found() {
    return model::fail(code::dictionary_not_found, "Словарь не найден");
}

// Turns absence into an error, so callers can return the result as it is. A failed catalog read
// keeps its own error and is not taken for absence.
Result<void> require_dictionary(detail::LibraryState& state, std::string_view id) {
    auto exists = state.catalog->dictionary_exists(id);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return dictionary_not_found();
    return {};
}

// Quotes and escapes go through the JSON writer, so a title holding `"` or a comma reads back as
// one item. No items give `[]`.
std::string string_array(const std::vector<std::string_view>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        json::write_string(out, items[i]);
    }
    out += ']';
    return out;
}

// The parser's own error is dropped: a stored value that is not an array of strings is reported as
// damaged data.
Result<std::vector<std::string>> read_string_array(std::string_view text) {
    auto read = json::from_text<std::vector<std::string>>(text);
    if (!read) return std::unexpected(AppError::invalid_data());
    return std::move(*read);
}

// Replaces the cached snapshot with a fresh one; `catalog_snapshot` is held for writing.
Result<void> refresh_snapshot_locked(detail::LibraryState& state) {
    auto fresh = detail::session_snapshot(state);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    state.catalog_snapshot = std::move(*fresh);
    return {};
}

}  // namespace

// The mark is put on the rows being answered, not written to the catalog, so the stored status is
// unchanged.
Result<std::vector<storage::CatalogDictionaryRow>> LibraryService::list_dictionaries_page(
    std::optional<std::string> after, std::uint32_t limit) {
    auto rows = state_->catalog->dictionaries_page(std::move(after), limit);
    if (!rows) return rows;
    for (auto& row : *rows) {
        if (state_->unreadable_versions.contains({row.dictionary_id, row.dictionary_version})) {
            row.status = "unavailable";  // for this session; the next start looks again
        }
    }
    return rows;
}

storage::CatalogSnapshot LibraryService::index_state_snapshot() {
    return detail::copy_catalog_snapshot(*state_);
}

// Readiness belongs to the index generation active at the time of the call. A version without a
// status there answers the default readiness, not an error.
Result<SegmentReadiness> LibraryService::segment_readiness(std::string_view dictionary_id,
                                                           std::string_view dictionary_version) {
    auto generation = state_->search_index->active_generation();
    if (!generation) return std::unexpected(std::move(generation.error()));
    auto status =
        state_->search_index->segment_status(*generation, dictionary_id, dictionary_version);
    if (!status) return std::unexpected(std::move(status.error()));
    if (!*status) return SegmentReadiness{};
    return SegmentReadiness{(*status)->headwords_ready, (*status)->fts_ready};
}

// Details are stored as one JSON array of exactly two strings, title then description; another
// count is damaged data. No stored value answers an empty optional, which callers can tell apart
// from an empty description. The lock covers only the read, not the parsing.
Result<std::optional<DictionaryDetailsText>> LibraryService::dictionary_details(
    std::string_view dictionary_id) {
    if (auto r = storage::validate_identifier(dictionary_id); !r) return std::unexpected(r.error());
    Result<std::optional<std::string>> stored;
    {
        std::lock_guard lock(state_->user_data_lock);
        stored = state_->user_data.get_setting(details_key(dictionary_id));
    }
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::optional<DictionaryDetailsText>();
    auto items = read_string_array(**stored);
    if (!items) return std::unexpected(std::move(items.error()));
    if (items->size() != 2) return std::unexpected(AppError::invalid_data());
    return std::optional<DictionaryDetailsText>(
        DictionaryDetailsText{std::move((*items)[0]), std::move((*items)[1])});
}

// The id and the dictionary are checked before the texts, so an unknown dictionary is reported as
// such even when the title is bad too. Nothing is written until every check has passed.
Result<void> LibraryService::edit_dictionary_details(std::string_view dictionary_id,
                                                     std::string_view title,
                                                     std::string_view description) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (auto r = storage::validate_identifier(dictionary_id); !r) return std::unexpected(r.error());
    if (auto r = require_dictionary(*state_, dictionary_id); !r) return r;
    // Texts that are not UTF-8 cannot be counted or stored as JSON.
    if (!base::is_valid_utf8(title) || !base::is_valid_utf8(description)) {
        return std::unexpected(AppError::invalid_data());
    }
    // Only the title is trimmed, and its length is counted afterwards: two spaces around a title
    // of 200 characters do not make it too long. The description is kept as given and may be
    // empty.
    const std::string trimmed(base::trim_white_space(title));
    if (trimmed.empty() || base::scalar_count(trimmed) > kTitleChars ||
        base::scalar_count(description) > kDescriptionChars) {
        return model::fail(code::invalid_dictionary_details,
                           "Укажите название до 200 символов и описание до 8000 символов");
    }
    const std::string value = string_array({trimmed, description});
    std::lock_guard lock(state_->user_data_lock);
    return state_->user_data.put_setting(details_key(dictionary_id), value);
}

// Reading into a set sorts the ids and drops repeats: a stored `["b","a","b"]` answers `a`, `b`. A
// setting never written means no favourites.
Result<std::set<std::string>> LibraryService::favorite_dictionaries() {
    Result<std::optional<std::string>> stored;
    {
        std::lock_guard lock(state_->user_data_lock);
        stored = state_->user_data.get_setting(kFavorites);
    }
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::set<std::string>();
    auto items = read_string_array(**stored);
    if (!items) return std::unexpected(std::move(items.error()));
    return std::set<std::string>(items->begin(), items->end());
}

// The favourites are one setting, so a change reads the whole list, alters it and writes it back.
// Adding an id already there or taking out one that is not leaves the list the same.
Result<void> LibraryService::set_favorite_dictionary(std::string_view dictionary_id,
                                                     bool favorite) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (auto r = storage::validate_identifier(dictionary_id); !r) return std::unexpected(r.error());
    // A removed dictionary stays among the favourites; taking it out must stay possible.
    if (favorite) {
        if (auto r = require_dictionary(*state_, dictionary_id); !r) return r;
    }
    // `favorite_dictionaries()` takes `user_data_lock` itself, so it is called before this method
    // takes that lock for the write.
    auto set = favorite_dictionaries();
    if (!set) return std::unexpected(std::move(set.error()));
    if (favorite) {
        set->insert(std::string(dictionary_id));
    } else {
        set->erase(std::string(dictionary_id));
    }
    const std::string value = string_array(std::vector<std::string_view>(set->begin(), set->end()));
    std::lock_guard lock(state_->user_data_lock);
    return state_->user_data.put_setting(kFavorites, value);
}

Result<void> LibraryService::save_group(std::string_view group_id, std::string_view title,
                                        const std::vector<std::string>& dictionary_ids) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    // Held over both the catalog change and the refresh, so a reader under the shared lock does
    // not meet a cached snapshot older than the catalog.
    std::unique_lock lock(state_->catalog_snapshot_lock);
    if (auto r = state_->catalog->upsert_group(group_id, title, dictionary_ids); !r) return r;
    return refresh_snapshot_locked(*state_);
}

Result<void> LibraryService::delete_group(std::string_view group_id) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    std::unique_lock lock(state_->catalog_snapshot_lock);
    // A failed delete returns before the refresh, leaving the cached snapshot as it was.
    // `save_group()` keeps the same order.
    if (auto r = state_->catalog->delete_group(group_id); !r) return r;
    return refresh_snapshot_locked(*state_);
}

// Refuses while an unfinished job names this dictionary; jobs on other dictionaries do not matter.
// Folders of versions that no dictionary refers to any more are removed by `cleanup()`.
Result<void> LibraryService::remove_dictionary(std::string_view dictionary_id) {
    auto guard = ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    if (auto r = storage::validate_identifier(dictionary_id); !r) return std::unexpected(r.error());
    if (auto r = require_dictionary(*state_, dictionary_id); !r) return r;
    auto rows = state_->catalog->load_all_jobs();
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const auto& row : *rows) {
        auto job = StoredJob::from_json_value(row);
        // An unreadable record stops the removal, since it could be the very job that is still
        // working on this dictionary.
        if (!job) return std::unexpected(AppError::invalid_data());
        if (job->snapshot.dictionary_id == dictionary_id &&
            !records::is_final_stage(job->snapshot.stage)) {
            return model::fail(code::dictionary_busy, "Дождитесь завершения операции со словарём");
        }
    }
    std::unique_lock lock(state_->catalog_snapshot_lock);
    if (auto r = state_->catalog->delete_dictionary(dictionary_id); !r) return r;
    // The refresh comes under the same lock as the delete, so a search that starts later no longer
    // finds the dictionary in the snapshot.
    if (auto r = refresh_snapshot_locked(*state_); !r) return r;
    detail::interrupt_typo_build(*state_);
    return {};
}

// Takes no lease on the version. `cleanup()` passes over leased versions only, so a caller that
// needs the files to stay must hold a lease of its own while it reads.
Result<storage::PackageReader> LibraryService::open_package_reader(
    std::string_view dictionary_id, std::string_view dictionary_version) {
    auto folder = storage::package_version_dir(state_->packages, dictionary_id, dictionary_version);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return storage::PackageReader::open(*folder);
}

Result<records::SearchPage> LibraryService::search(records::SearchRequest request,
                                                   const CancelToken& cancel) {
    // Favourites are turned into a plain list of dictionaries here, so the query below does not
    // need the user's settings. With no favourites that list is empty.
    if (std::holds_alternative<records::SearchScopeFavorites>(request.scope)) {
        auto favorites = favorite_dictionaries();
        if (!favorites) return std::unexpected(std::move(favorites.error()));
        request.scope = records::SearchScopeDictionaries{
            std::vector<std::string>(favorites->begin(), favorites->end())};
    }
    storage::CatalogSnapshot snapshot;
    // Declared outside the locked block, so the leases last until the query has returned and its
    // versions cannot be claimed for removal meanwhile.
    std::vector<VersionLease> leases;
    {
        // The snapshot is copied and its versions leased under one shared lock. Were the lock let
        // go in between, `cleanup()` could remove a version that the copy still names.
        std::shared_lock lock(state_->catalog_snapshot_lock);
        snapshot = state_->catalog_snapshot;
        leases.reserve(snapshot.dictionaries.size());
        // Every dictionary of the snapshot is leased, whatever the scope asks for. If one lease
        // fails, the search fails and the leases already taken are dropped.
        for (const auto& d : snapshot.dictionaries) {
            auto lease =
                state_->leases->acquire_version_lease(d.dictionary_id, d.dictionary_version);
            if (!lease) return std::unexpected(std::move(lease.error()));
            leases.push_back(std::move(*lease));
        }
    }
    // Runs on the copy with the lock released, so a long query does not hold up changes to the
    // catalog.
    return search::run_search_query(*state_->search_index, request, snapshot, cancel);
}

}  // namespace wordmere::library
