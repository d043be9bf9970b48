// The searches of the page and of module panels: admission into the table of searches in flight,
// the library search, and cancelling by the caller's own request id.

#include <chrono>

#include "bodies.hpp"
#include "frame.hpp"
#include "wordmere/commands/desktop.hpp"
#include "wordmere/commands/search_table.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/model/codes/commands.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::commands {

// The size check, the duplicate check and the insertion run under one hold of the lock, so two
// searches cannot both take the last free place or the same key. A full table and a repeated key
// are refused alike with `search_busy`. With one place left the next new key gets in, and the one
// after it waits for a `remove`.
model::Result<void> SearchTable::admit(std::string_view caller, std::string_view request_id,
                                       model::CancelToken token) {
    std::lock_guard guard(lock_);
    // The caller is part of the key, so two callers may use the same request id at once, and
    // neither can cancel or remove the other's search.
    Key key{std::string(caller), std::string(request_id)};
    if (entries_.size() >= kSearchesInFlight || entries_.contains(key)) {
        return model::fail(model::code::search_busy, "Слишком много поисковых запросов");
    }
    entries_.emplace(std::move(key), std::move(token));
    return {};
}

// Erasing a key that is not there does nothing, so a repeated removal does no harm.
void SearchTable::remove(std::string_view caller, std::string_view request_id) {
    std::lock_guard guard(lock_);
    entries_.erase(Key{std::string(caller), std::string(request_id)});
}

// An id that is unknown, or whose search has already ended, is passed over in silence: a cancel
// may arrive just after the answer.
void SearchTable::cancel(std::string_view caller, std::string_view request_id) {
    std::lock_guard guard(lock_);
    const auto it = entries_.find(Key{std::string(caller), std::string(request_id)});
    // The entry stays: the search itself removes it when it ends.
    if (it != entries_.end()) it->second.cancel();
}

std::size_t SearchTable::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

model::Result<std::pair<records::SearchPage, double>> admit_search_request(
    library::LibraryService& library, SearchTable& table, std::string_view caller,
    records::SearchRequest request) {
    // Checked before the table is touched, so a refused id never takes a place. An id of exactly
    // `kMaxRequestIdBytes` bytes still passes.
    if (request.request_id.empty() || request.request_id.size() > kMaxRequestIdBytes) {
        return model::fail(model::code::invalid_request_id, "Некорректный ID запроса");
    }
    // A copy, because `request` is moved into the search below while the entry must still be found
    // by this id afterwards.
    const std::string id = request.request_id;
    model::CancelToken token;
    if (auto admitted = table.admit(caller, id, token); !admitted) {
        return std::unexpected(std::move(admitted.error()));
    }
    // Removed whatever the search answers, also should it end by an exception.
    struct Leave {
        SearchTable& table;
        std::string_view caller;
        const std::string& id;
        // Built only after admission succeeded: a refused duplicate returns earlier and so leaves
        // the running search's entry alone. `id` is declared before `leave` and therefore outlives
        // it.
        ~Leave() { table.remove(caller, id); }
    } leave{table, caller, id};
    const auto start = std::chrono::steady_clock::now();
    auto page = library.search(std::move(request), token);
    if (!page) return std::unexpected(std::move(page.error()));
    return std::pair{std::move(*page), records::elapsed_ms(start)};
}

namespace detail {

model::Result<records::BodyAnswer> search_entries_body(const shell::Invocation& call,
                                                       records::RequestData data) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    auto request = take<records::SearchRequest>(data);
    if (!request) return std::unexpected(std::move(request.error()));
    // The page's searches are entered under `kPageCaller`; `cancel_search_body` has to use the
    // same caller or its lookup would miss them.
    auto found = admit_search_request((*desktop)->library(), (*desktop)->searches(), kPageCaller,
                                      std::move(*request));
    if (!found) return std::unexpected(std::move(found.error()));
    return records::BodyAnswer{records::AnswerData(std::move(found->first)), found->second};
}

model::Result<records::BodyAnswer> cancel_search_body(const shell::Invocation& call,
                                                      records::RequestData data) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    auto id = take<std::string>(data);
    if (!id) return std::unexpected(std::move(id.error()));
    (*desktop)->searches().cancel(kPageCaller, *id);
    return nothing();
}

}  // namespace detail

}  // namespace wordmere::commands
