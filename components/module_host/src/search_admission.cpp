/*
 * Limits and tracks running searches and builds the paged lists that panels read. A search holds a
 * place in SearchRequestTable from admission until the library returns, and another call can
 * cancel it by its request id in the meantime. The list functions check the API version, clamp the
 * page size and hand back a cursor, which the caller sends as "after" to get the next page.
 */
#include "wordmere/module_host/search_admission.hpp"

#include <algorithm>
#include <chrono>

#include "wordmere/model/codes/commands.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::module_host {

namespace {

namespace code = model::code;

std::unexpected<model::AppError> search_busy() {
    return model::fail(code::search_busy, "Слишком много поисковых запросов");
}

}  // namespace

// The limit, the duplicate test and the insertion share one lock, so two requests with the same id
// cannot both get in. A full table and a taken id give the same error.
Result<void> SearchRequestTable::admit(const std::string& request_id, model::CancelToken token) {
    std::lock_guard lock(lock_);
    if (searches_.size() >= kMaxSearchesInFlight) return search_busy();
    // The search that holds the id is left alone.
    if (searches_.contains(request_id)) return search_busy();
    searches_.emplace(request_id, std::move(token));
    return {};
}

void SearchRequestTable::remove(const std::string& request_id) {
    std::lock_guard lock(lock_);
    searches_.erase(request_id);
}

// Signals the token but leaves the entry, so a cancelled search still counts towards the limit
// until it returns and is removed. An unknown id, or one already finished, is ignored.
void SearchRequestTable::cancel(std::string_view request_id) {
    std::lock_guard lock(lock_);
    if (auto it = searches_.find(request_id); it != searches_.end()) it->second.cancel();
}

std::size_t SearchRequestTable::size() const {
    std::lock_guard lock(lock_);
    return searches_.size();
}

Result<records::ApiResponse<records::SearchPage>> admit_search_request(
    HostLibrary& library, SearchAdmissions& table, records::SearchRequest request,
    model::CancelToken token) {
    if (auto ok = model::check_api_version(request.api_version); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (request.request_id.empty() || request.request_id.size() > kMaxRequestIdBytes) {
        return model::fail(code::invalid_request_id, "Некорректный ID запроса");
    }
    // The request is moved into the search below, so the id needed for the removal is copied
    // first.
    const std::string id = request.request_id;
    // The table gets a copy of the token that the search also receives; that is how a cancel by id
    // reaches the running search.
    if (auto ok = table.admit(id, token); !ok) return std::unexpected(std::move(ok.error()));
    const auto start = std::chrono::steady_clock::now();
    auto page = library.search(std::move(request), token);
    // Comes before the result is examined, so a failed search gives up its place as well.
    // Otherwise its id would stay taken.
    table.remove(id);
    const double ms = records::elapsed_ms(start);
    if (!page) return std::unexpected(std::move(page.error()));
    return records::respond(std::move(*page), ms);
}

// A limit of 0 becomes 1 and anything above kMaxPageSize becomes kMaxPageSize, so size + 1 below
// asks for at least two rows.
std::uint32_t page_size(std::uint32_t limit) {
    return std::clamp<std::uint32_t>(limit, 1, kMaxPageSize);
}

Result<records::ApiResponse<records::DictionaryPage>> list_dictionaries_response(
    HostLibrary& library, const records::ApiRequest<records::PageRequest>& request) {
    const auto start = std::chrono::steady_clock::now();
    if (auto ok = model::check_api_version(request.api_version); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    const std::uint32_t size = page_size(request.data.limit);
    // The extra row only shows whether more follow. With size 2 and rows a, b, c, the page keeps a
    // and b and the cursor is b; with just a and b there is no cursor.
    auto rows = library.list_dictionaries_page(request.data.after, size + 1);
    if (!rows) return std::unexpected(std::move(rows.error()));
    records::DictionaryPage page;
    if (rows->size() > size) {
        rows->resize(size);
        page.next_cursor = rows->back().dictionary_id;
    }
    auto favorites = library.favorite_dictionaries();
    if (!favorites) return std::unexpected(std::move(favorites.error()));
    for (auto& row : *rows) {
        records::DictionaryItem item;
        // An error for a single dictionary fails the whole page; no row is skipped.
        auto details = library.dictionary_details(row.dictionary_id);
        if (!details) return std::unexpected(std::move(details.error()));
        auto ready = library.segment_readiness(row.dictionary_id, row.dictionary_version);
        if (!ready) return std::unexpected(std::move(ready.error()));
        // The title from the details wins unless it is missing or empty; then the one in the row
        // is used.
        item.title = *details && !(*details)->title.empty() ? (*details)->title : row.title;
        item.favorite = favorites->contains(row.dictionary_id);
        item.headwords_ready = ready->headwords_ready;
        item.fulltext_ready = ready->fulltext_ready;
        // The moves come last because the lookups above still need the id and version of the row.
        item.dictionary_id = std::move(row.dictionary_id);
        item.dictionary_version = std::move(row.dictionary_version);
        item.status = std::move(row.status);
        page.items.push_back(std::move(item));
    }
    auto snapshot = library.index_state_snapshot();
    for (auto& g : snapshot.groups) {
        // Groups are not paged here: those past kMaxPageGroups are left out, and next_cursor
        // speaks only of dictionaries.
        if (page.groups.size() == kMaxPageGroups) break;
        page.groups.push_back(
            {std::move(g.group_id), std::move(g.title), std::move(g.dictionary_ids)});
    }
    page.catalog_revision = snapshot.revision;
    return records::respond(std::move(page), records::elapsed_ms(start));
}

Result<records::ApiResponse<records::JobPage>> list_jobs_response(
    HostLibrary& library, const records::ApiRequest<records::PageRequest>& request) {
    if (auto ok = model::check_api_version(request.api_version); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    const std::uint32_t size = page_size(request.data.limit);
    // Asks for one job too many, as the dictionary list does, to learn whether a next page exists.
    auto jobs = library.list_jobs_page(request.data.after, size + 1);
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    records::JobPage page;
    if (jobs->size() > size) {
        jobs->resize(size);
        page.next_cursor = jobs->back().job_id;
    }
    page.items = std::move(*jobs);
    return records::respond(std::move(page));
}

// The snapshot holds all groups, so the paging is done here: filter, sort, then cut. With groups
// c, a, d, b, "after" b and size 1, c and d remain, and the page is c with cursor c.
Result<records::ApiResponse<records::GroupPage>> list_groups_response(
    HostLibrary& library, const records::ApiRequest<records::PageRequest>& request) {
    if (auto ok = model::check_api_version(request.api_version); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    auto groups = library.index_state_snapshot().groups;
    if (request.data.after) {
        // Byte order: std::string compares as unsigned bytes through char_traits.
        std::erase_if(groups, [&](const auto& g) { return !(g.group_id > *request.data.after); });
    }
    // The cut below keeps the front of the list and takes the cursor from its end, so without
    // sorting first, later pages would miss groups.
    std::ranges::sort(groups, {}, &storage::DictionaryGroup::group_id);
    const std::uint32_t size = page_size(request.data.limit);
    records::GroupPage page;
    if (groups.size() > size) {
        groups.resize(size);
        page.next_cursor = groups.back().group_id;
    }
    for (auto& g : groups)
        page.items.push_back(
            {std::move(g.group_id), std::move(g.title), std::move(g.dictionary_ids)});
    return records::respond(std::move(page));
}

}  // namespace wordmere::module_host
