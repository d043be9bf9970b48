#pragma once

// The command records of module panels: opening one, and the calls, view state and searches of
// its session.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/records/article.hpp"
#include "wordmere/records/codec.hpp"
#include "wordmere/records/common.hpp"
#include "wordmere/records/search.hpp"

namespace wordmere::records {

// The request of `module_open_ui`.
struct OpenUi {
    contracts::ModuleRef module_ref;
    bool read_only = false;
    Json state;  // null when absent
};
inline auto describe(json::of<OpenUi>) {
    return json::record("OpenUi", json::required("module_ref", &OpenUi::module_ref),
                        json::defaulted("read_only", &OpenUi::read_only),
                        json::defaulted("state", &OpenUi::state));
}

// The request of `module_call`. `call_id` is checked by the module host after reading.
struct UiCall {
    std::string session;
    std::string call_id;
    std::string method;
    Json args;
};
inline auto describe(json::of<UiCall>) {
    return json::record("UiCall", json::required("session", &UiCall::session),
                        json::required("call_id", &UiCall::call_id),
                        json::required("method", &UiCall::method),
                        json::required("args", &UiCall::args));
}

struct Release {
    std::string session;
    std::string lease;
    friend bool operator==(const Release&, const Release&) = default;
};
inline auto describe(json::of<Release>) {
    return json::record("Release", json::required("session", &Release::session),
                        json::required("lease", &Release::lease));
}

struct Cancel {
    std::string session;
    std::string call_id;
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
inline auto describe(json::of<Cancel>) {
    return json::record("Cancel", json::required("session", &Cancel::session),
                        json::required("call_id", &Cancel::call_id));
}

// The request of `module_ready`; `module_id` and `version` are plain texts here, compared by the
// module host with the session's own.
struct Ready {
    std::string session;
    std::string module_id;
    std::string version;
    Json state;
};
inline auto describe(json::of<Ready>) {
    return json::record("Ready", json::required("session", &Ready::session),
                        json::required("module_id", &Ready::module_id),
                        json::required("version", &Ready::version),
                        json::defaulted("state", &Ready::state));
}

namespace module_commands {
// The request of `module_save_state`.
struct ViewState {
    std::string session;
    Json state;
};
inline auto describe(json::of<ViewState>) {
    return json::record("ViewState", json::required("session", &ViewState::session),
                        json::required("state", &ViewState::state));
}
}  // namespace module_commands

namespace module_service {
// The panel view state that the module host checks and keeps for a session.
struct ViewState {
    std::uint32_t state_version = 0;
    std::string query;
    SearchMode mode = SearchMode::exact;
    SearchScope scope;
    std::optional<EntryRef> entry;
    std::uint32_t scroll = 0;
    friend bool operator==(const ViewState&, const ViewState&) = default;
};
inline auto describe(json::of<ViewState>) {
    return json::record(
        "ViewState", json::required("state_version", &ViewState::state_version),
        json::required("query", &ViewState::query), json::required("mode", &ViewState::mode),
        json::required("scope", &ViewState::scope), json::optional("entry", &ViewState::entry),
        json::defaulted("scroll", &ViewState::scroll));
}

inline constexpr std::uint32_t kStateVersion = 1;
inline constexpr std::size_t kMaxQueryBytes = 32768;
inline constexpr std::uint32_t kMaxScroll = 10'000'000;

// The check of every state a panel hands in: null stays null; anything else must read as a
// `ViewState` ("invalid_data" otherwise) within the limits ("module_state_incompatible"); the
// answer is the state to keep, rewritten in its normal form.
Result<Json> check_panel_state(const Json& state);
}  // namespace module_service

// The session grant; its members keep their camelCase JSON names.
struct UiSessionInfo {
    std::string session;
    std::string asset_base;           // "assetBase"
    std::uint32_t sdk_major = 0;      // "sdkMajor"
    contracts::ModuleRef module_ref;  // "moduleRef"
    std::vector<std::string> permissions;
    bool read_only = false;       // "readOnly"
    std::string resource_origin;  // "resourceOrigin"
    Json state;
};
inline auto describe(json::of<UiSessionInfo>) {
    using U = UiSessionInfo;
    return json::record(
        "UiSessionInfo", json::required("session", &U::session),
        json::required("assetBase", &U::asset_base), json::required("sdkMajor", &U::sdk_major),
        json::required("moduleRef", &U::module_ref), json::required("permissions", &U::permissions),
        json::required("readOnly", &U::read_only),
        json::required("resourceOrigin", &U::resource_origin), json::required("state", &U::state));
}

// ---- Searches in flight of one UI session ----------------------------------------------------

struct SearchInFlight {
    std::string request_id;
    model::CancelToken token;
};

// Keyed by admission order.
using SearchTable = std::map<std::uint64_t, SearchInFlight>;

// True when some entry carries exactly `request_id`.
bool string_set_contains(const SearchTable& table, std::string_view request_id);

// A resumable walk over a table.
struct SearchTableWalk {
    SearchTable::iterator next;
    SearchTable::iterator end;
};

// The next entry of the walk whose request id equals `request_id`, or null at the end.
SearchInFlight* string_table_take(SearchTableWalk& walk, std::string_view request_id);

// A session's searches in flight. Not locked: it lives under the session's lock.
class SessionSearches {
  public:
    static constexpr std::size_t kLimit = 32;

    // "search_busy" with 32 entries in flight or with `request_id` among them.
    Result<std::uint64_t> admit(std::string request_id, model::CancelToken token);
    void finish(std::uint64_t ticket);
    // Cancels every entry of `request_id`; the number cancelled.
    std::size_t cancel(std::string_view request_id);
    std::size_t size() const { return table_.size(); }

  private:
    SearchTable table_;
    std::uint64_t next_ticket_ = 1;
};

}  // namespace wordmere::records
