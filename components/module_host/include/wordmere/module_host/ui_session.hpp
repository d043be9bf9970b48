#pragma once

// One open panel session: the verified identity of its module (the metadata kept to verify it
// again when trust changes), its view state, the article leases, searches in flight and prepared
// import selections it holds in the library, its import-source state, the export folder it chose,
// the waiter of a probe and its job-event subscription. Closing the session releases all of it.
//
// Locks, never two at once: the article lock (taken without waiting, one article opening at a
// time), the state lock (view state, leases, calls, selections), and one lock per slot below.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "wordmere/base/channel.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/records/article.hpp"
#include "wordmere/records/library.hpp"
#include "wordmere/records/panel.hpp"
#include "wordmere/sources/working_selection.hpp"

namespace wordmere::module_host {

inline constexpr std::size_t kMaxSessionLeases = 32;
inline constexpr std::size_t kMaxSessionCalls = 32;
inline constexpr std::size_t kMaxPreparedSelections = 8;
inline constexpr std::size_t kMaxEventsPerTake = 64;

// A module API call in flight that can be cancelled by its call id.
struct CallInFlight {
    std::string request_id;  // the panel's own search request id
    model::CancelToken token;
    // Tells two entries of one call id apart; a close may have emptied the table meanwhile.
    std::uint64_t ticket = 0;
};

struct UiSession {
    records::UiSessionInfo info;
    std::string module_json;
    std::string module_sig;
    std::atomic<std::uint64_t> trust_revision{0};
    model::CancelToken cancel;
    std::atomic<bool> closed{false};
    std::atomic<bool> ready{false};

    std::mutex article_lock;

    std::mutex state_lock;
    records::Json view_state;
    std::map<std::string, records::EntryRef> leases;
    std::multimap<std::string, CallInFlight> calls;
    std::uint64_t next_ticket = 1;
    std::map<std::string, std::string> prepared;  // selection id -> importer module id

    // The pending source choice, clipboard candidate, download progress and preparation permit.
    sources::SessionImportState import;

    // Held for a whole clipboard check, so two checks of one panel do not interleave.
    std::mutex clipboard_lock;

    std::mutex folder_lock;
    std::optional<std::filesystem::path> export_folder;

    std::mutex waiter_lock;
    std::optional<base::Sender<model::Result<void>>> ready_waiter;

    std::mutex events_lock;
    base::Receiver<records::JobSnapshot> events;

    bool is_closed() const { return closed.load(std::memory_order_acquire); }
};

}  // namespace wordmere::module_host
