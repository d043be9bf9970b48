/*
 * Checks saved panel state and keeps the table of searches in flight. A search is admitted under a
 * fresh ticket, may be cancelled by its request id, and leaves the table when finish is called
 * with that ticket.
 */
#include "wordmere/records/panel.hpp"

namespace wordmere::records {

namespace module_service {

Result<Json> check_panel_state(const Json& state) {
    // Null is accepted as it stands, before the typed read.
    if (state.is_null()) return Json(nullptr);
    auto read = json::from_value<ViewState>(state);
    if (!read) return std::unexpected(AppError::invalid_data());
    // The limits are inclusive, so a query of exactly kMaxQueryBytes passes, but the version must
    // match exactly.
    if (read->state_version != kStateVersion || read->query.size() > kMaxQueryBytes ||
        read->scroll > kMaxScroll) {
        return model::fail(model::code::module_state_incompatible,
                           model::message::module_ui_failed);
    }
    return json::to_value(*read);
}

}  // namespace module_service

bool string_set_contains(const SearchTable& table, std::string_view request_id) {
    for (const auto& [ticket, entry] : table) {
        if (entry.request_id == request_id) return true;
    }
    return false;
}

// The walk steps past an entry before returning it, so the next call resumes behind it. The table
// must not change during a walk.
SearchInFlight* string_table_take(SearchTableWalk& walk, std::string_view request_id) {
    while (walk.next != walk.end) {
        auto& entry = (walk.next++)->second;
        if (entry.request_id == request_id) return &entry;
    }
    return nullptr;
}

Result<std::uint64_t> SessionSearches::admit(std::string request_id, model::CancelToken token) {
    // A full table and a request id already present give the same busy error, and neither uses up
    // a ticket.
    if (table_.size() >= kLimit || string_set_contains(table_, request_id)) {
        return model::fail(model::code::search_busy, model::message::module_ui_failed);
    }
    const auto ticket = next_ticket_++;
    table_.emplace(ticket, SearchInFlight{std::move(request_id), std::move(token)});
    return ticket;
}

void SessionSearches::finish(std::uint64_t ticket) {
    table_.erase(ticket);
}

// Cancelling signals the token but leaves the entry in place, so it still counts towards kLimit
// until finish erases it.
std::size_t SessionSearches::cancel(std::string_view request_id) {
    std::size_t n = 0;
    SearchTableWalk walk{table_.begin(), table_.end()};
    while (auto* entry = string_table_take(walk, request_id)) {
        entry->token.cancel();
        ++n;
    }
    return n;
}

}  // namespace wordmere::records
