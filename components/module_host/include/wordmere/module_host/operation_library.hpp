#pragma once

// What module listing, planning, operations and removal need of the library service: the count
// of unfinished work, the versions that unfinished jobs still pin, and the library's write lock
// around a removal. The application hands in the real library service through
// `make_operation_library`; the tests use a fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/library/library_service.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/records/library.hpp"

namespace wordmere::module_host {

class OperationLibrary {
  public:
    virtual ~OperationLibrary() = default;

    // Running core work outside the job queue (exports, import preparations); never fails.
    virtual std::uint64_t core_job_count() = 0;
    // At most `limit` stored jobs after `after`, in ascending job id.
    virtual model::Result<std::vector<records::JobSnapshot>> list_jobs_page(
        std::optional<std::string> after, std::uint32_t limit) = 0;
    // The module versions that unfinished module-bound jobs pin.
    virtual model::Result<modules::ModuleRefSet> job_pinned_modules() = 0;
    // Runs `body` while holding the library's write lock; "core_update_prepared" (and `body` not
    // run) once a core update has stopped the library's writes.
    virtual model::Result<void> while_writable(
        const std::function<model::Result<void>()>& body) = 0;
};

std::shared_ptr<OperationLibrary> make_operation_library(
    std::shared_ptr<library::LibraryService> service);

}  // namespace wordmere::module_host
