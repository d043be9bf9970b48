#pragma once

// The bodies shared by the page's own search and list commands and the module API: the
// host-wide table of searches in flight (at most 64; a request id at most once), the search that
// is admitted into it and leaves it whatever its outcome, and the three list pages with their
// cursors (page size 1 to 100; the dictionary and job pages ask the library for one item more to
// know whether another page follows).

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/module_host/host_library.hpp"
#include "wordmere/records/envelope.hpp"
#include "wordmere/records/library.hpp"
#include "wordmere/records/search.hpp"

namespace wordmere::module_host {

inline constexpr std::size_t kMaxSearchesInFlight = 64;
inline constexpr std::size_t kMaxRequestIdBytes = 128;
inline constexpr std::uint32_t kMaxPageSize = 100;
inline constexpr std::size_t kMaxPageGroups = 100;

// The host-wide admission of searches; the application may hand in the page's own table.
class SearchAdmissions {
  public:
    virtual ~SearchAdmissions() = default;
    // "search_busy" "Слишком много поисковых запросов" when 64 run or `request_id` runs already.
    virtual Result<void> admit(const std::string& request_id, model::CancelToken token) = 0;
    virtual void remove(const std::string& request_id) = 0;
    // Cancels the search of `request_id`, if one runs; its entry stays until it ends.
    virtual void cancel(std::string_view request_id) = 0;
};

class SearchRequestTable final : public SearchAdmissions {
  public:
    Result<void> admit(const std::string& request_id, model::CancelToken token) override;
    void remove(const std::string& request_id) override;
    void cancel(std::string_view request_id) override;
    std::size_t size() const;

  private:
    mutable std::mutex lock_;
    std::map<std::string, model::CancelToken, std::less<>> searches_;
};

// The version, the request id (1 to 128 bytes), admission, the search on this thread with
// `token`, removal. `t_service_ms` covers the search and the removal.
Result<records::ApiResponse<records::SearchPage>> admit_search_request(
    HostLibrary& library, SearchAdmissions& table, records::SearchRequest request,
    model::CancelToken token);

// `limit` 0 as 1, above 100 as 100.
std::uint32_t page_size(std::uint32_t limit);

Result<records::ApiResponse<records::DictionaryPage>> list_dictionaries_response(
    HostLibrary& library, const records::ApiRequest<records::PageRequest>& request);
Result<records::ApiResponse<records::JobPage>> list_jobs_response(
    HostLibrary& library, const records::ApiRequest<records::PageRequest>& request);
Result<records::ApiResponse<records::GroupPage>> list_groups_response(
    HostLibrary& library, const records::ApiRequest<records::PageRequest>& request);

}  // namespace wordmere::module_host
