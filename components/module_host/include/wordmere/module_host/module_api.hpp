#pragma once

// The module API as module panels reach it: `module_api_dispatch` checks a call's frame (call id,
// 1 MiB of arguments), passes the permission gate, reads the method's request, runs the same
// library, search, job and export operations as the page's own commands, and answers the
// `ApiResponse` value (1 MiB at most, articles excepted; "module_session_closed" when the panel
// closed meanwhile). The methods that work on the session's own tables keep the panel to what it
// holds: articles open in it (at most 32 leases, one opening at a time), its own searches (32 in
// flight; its request ids are its own), and imports only from selections it prepared.
// Blocking: the module call command runs it on the blocking pool.

#include <string_view>

#include "wordmere/model/error.hpp"
#include "wordmere/module_host/module_service.hpp"
#include "wordmere/records/common.hpp"

namespace wordmere::module_host {

inline constexpr std::uint32_t kDiagnosticsPage = 50;
inline constexpr std::size_t kImportFormatsPage = 25;
inline constexpr std::size_t kMaxDescriptionChars = 8'000;

Result<records::Json> module_api_dispatch(ModuleService& service, std::string_view session,
                                          std::string_view call_id, std::string_view method,
                                          const records::Json& args);

}  // namespace wordmere::module_host
