#pragma once

// The command `module_call`, through which every call of a module panel reaches the host. Three
// methods are served here: `select_import_sources` and `choose_export_folder` open native dialogs
// (awaited without holding a thread: the dialog answers through a callback), and
// `prepare_import_source` goes to the import-source pipeline; every other method goes to the
// module API dispatch on the blocking pool. Routing is by the exact method name.
//
// Frame rules by route: the dispatch, `prepare_import_source` and `choose_export_folder` take a
// call id of 1 to 128 digits without a leading "0" ("module_frame_invalid");
// `select_import_sources` accepts a leading "0" and answers a bad id or oversized arguments with
// "module_frame_too_large". `choose_export_folder` does not read its arguments at all.

#include <functional>
#include <memory>

#include "wordmere/model/error.hpp"
#include "wordmere/module_host/module_service.hpp"
#include "wordmere/records/panel.hpp"
#include "wordmere/sources/dialogs.hpp"

namespace wordmere::module_host {

inline constexpr std::size_t kMaxDialogImporters = 32;

// Called exactly once, from any thread, with the answer envelope or the failure.
using CallDone = std::move_only_function<void(Result<records::Json>)>;
// Runs blocking work off the dialog's thread; work dropped unrun answers "internal_error".
using PostWork = std::function<void(std::move_only_function<void()>)>;

void module_call(std::shared_ptr<ModuleService> service, records::UiCall call,
                 sources::DialogHost& dialogs, PostWork post, CallDone done);

// The same on the calling thread, which waits for the dialogs' answers and runs the blocking
// steps itself: for a command body that already runs on the blocking pool.
Result<records::Json> run_module_call(std::shared_ptr<ModuleService> service, records::UiCall call,
                                      sources::DialogHost& dialogs);

// {"api_version": 1, "data": data, "t_service_ms": 0}.
records::Json answer_envelope(records::Json data);

}  // namespace wordmere::module_host
